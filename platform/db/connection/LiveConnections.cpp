#include "platform/db/connection/LiveConnections.h"

#include "platform/db/connection/TIBDatabase.h"

#include <vector>

namespace {

// Made once and never destroyed: a lost display ends the run from an exit handler, after static
// objects have begun to go.
std::vector<TIBDatabase*>& Live()
{
    static std::vector<TIBDatabase*>& live = *new std::vector<TIBDatabase*>;
    return live;
}

} // namespace

void LiveConnections::Add(TIBDatabase* db)
{
    Live().push_back(db);
}

void LiveConnections::Remove(TIBDatabase* db) noexcept
{
    std::erase(Live(), db);
}

void LiveConnections::CloseAll(int abandonMs) noexcept
{
    // A call under way holds the client's lock: until it is back, nothing else can be said. One
    // thread does the data work, so at most one connection has a call away.
    for (TIBDatabase* db : Live()) {
        if (!db->AbandonCallUnderWay(abandonMs)) {
            return;
        }
    }
    for (TIBDatabase* db : Live()) {
        try {
            db->Close();
        } catch (...) {
            // a connection that refuses is given up: its handles are released all the same
        }
    }
}

void LiveConnections::RollBackAll(int abandonMs) noexcept
{
    for (TIBDatabase* db : Live()) {
        if (!db->AbandonCallUnderWay(abandonMs)) {
            return;
        }
    }
    for (TIBDatabase* db : Live()) {
        db->RollBackAtExit();
    }
}
