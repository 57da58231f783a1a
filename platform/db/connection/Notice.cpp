/*
 * Keeps the pending notices in one process-wide queue without a lock; Post appends to it and Take
 * empties it.
 */
#include "platform/db/connection/Notice.h"

#include <utility>

namespace {

std::vector<notice::Notice>& Queue()
{
    static std::vector<notice::Notice> queue;
    return queue;
}

} // namespace

namespace notice {

void Post(Kind kind, const QString& text)
{
    Queue().push_back({kind, text});
}

std::vector<Notice> Take()
{
    std::vector<Notice> taken;
    taken.swap(Queue());
    return taken;
}

} // namespace notice
