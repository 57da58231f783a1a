/*
 * Tells one handler how far nested work has come. Running scopes form a stack linked through
 * m_outer with g_innermost on top, so they must end in reverse order. Each keeps the handler it
 * began with, so Begin and End reach the same one even if SetHandler is called between.
 */
#include "platform/core/Progress.h"

#include <algorithm>

namespace progress {

namespace {

Handler* g_handler = nullptr;
Scope* g_innermost = nullptr;

} // namespace

void SetHandler(Handler* handler)
{
    g_handler = handler;
}

Handler* CurrentHandler()
{
    return g_handler;
}

Scope::Scope(Work work, std::size_t total) : m_handler(g_handler), m_outer(g_innermost)
{
    g_innermost = this;
    if (m_handler) {
        m_handler->Begin(work, total);
    }
}

Scope::~Scope()
{
    g_innermost = m_outer;
    if (m_handler) {
        try {
            m_handler->End();
        } catch (...) {
            // a handler that fails to tidy up must not end the run
        }
    }
}

bool Ending()
{
    return g_handler && g_handler->Ending();
}

void Reach(Mark mark)
{
    if (g_handler) {
        g_handler->Reached(mark);
    }
}

bool Busy()
{
    return g_innermost != nullptr;
}

bool Advance(std::size_t steps)
{
    Scope* scope = g_innermost;
    if (!scope) {
        return true;
    }
    scope->m_done += steps;
    // With 5 told, Retreat(3) leaves m_done at 2, and nothing is told again until it reaches 6.
    if (scope->m_done <= scope->m_told) {
        return true;
    }
    scope->m_told = scope->m_done;
    return scope->Step(scope->m_done);
}

void Retreat(std::size_t steps)
{
    if (Scope* scope = g_innermost) {
        scope->m_done -= std::min(steps, scope->m_done);
    }
}

} // namespace progress
