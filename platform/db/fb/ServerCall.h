#pragma once

// Internal to the data layer: calls to a server that the user can stop waiting for.
//
// The data layer's work runs on one thread. While a stretch of work on an attachment to a server
// is watched (an open, a fetch, a post), each call that goes to the server is handed to one
// waiting thread, and the work's thread waits for it: at once, when it comes back within a
// moment, as nearly every call does; else in the progress handler's Wait, which keeps the window
// alive and may stop waiting. A run of calls that needs nothing of this thread between them (the
// rows of a fetch's chunk, see Cursor) is handed over as one. Stopping cancels the call through
// the client: the server is asked to cancel it, and when it does not take even that within a
// second (a stopped or cut-off server), the client's side of the connection is closed, which
// makes the call fail. Only the waiting thread ever blocks on the server; it runs nothing but
// the calls it is handed.
//
// Without a watch, without a handler that waits (progress::Handler::WaitsForServer), on an
// embedded attachment or inside a call already handed over, a call runs where it is made.

#include <firebird/Interface.h>

#include <type_traits>

namespace fb {

// Marks a stretch of work on an attachment. Watches nest; the innermost one counts.
class Watch {
public:
    Watch(Firebird::IAttachment* att, bool remote);
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

private:
    Firebird::IAttachment* m_att;
    bool m_remote;
    Watch* m_outer;
    friend bool Watched();
    friend void RunOnServer(void (*call)(void*), void* context, bool canStop);
};

// Whether a call made now would be handed to the waiting thread.
bool Watched();

// Runs call(context) as described above. A failure the call throws is thrown here. canStop is
// false for a commit: a commit the server was sent may still be carried out when it wakes, so
// the user is never offered to stop waiting for one and told that nothing was saved.
void RunOnServer(void (*call)(void*), void* context, bool canStop);

// Called from inside a handed call that makes many calls to the server in a row (a chunk of
// rows fetched): the server has just answered one, so a wait for the rest counts from now.
void Answered();

// The same for any callable, e.g. OnServer([&] { rc = rs->fetchNext(&st, msg); }).
template <class F>
void OnServer(F&& call, bool canStop = true)
{
    if (!Watched()) {
        call();
        return;
    }
    RunOnServer([](void* f) { (*static_cast<std::remove_reference_t<F>*>(f))(); }, &call, canStop);
}

} // namespace fb
