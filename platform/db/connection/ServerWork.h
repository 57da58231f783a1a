#pragma once

// Internal to the data layer: a stretch of work of a component that calls its connection's
// server. It is told as work (so that the busy box can come) unless it runs inside other work,
// which is then the one the user sees, and its calls are watched (fb/ServerCall.h): a server that
// stops answering holds it in the box, where the user can stop waiting. On an embedded
// attachment nothing is told and every call runs in place.

#include <optional>

#include "platform/core/Progress.h"
#include "platform/db/connection/TIBDatabase.h"
#include "platform/db/fb/Attachment.h"
#include "platform/db/fb/ServerCall.h"

class ServerWork {
public:
    ServerWork(const TIBDatabase* db, progress::Work work)
        : m_remote(db && db->Connected() && !db->IsLocal()),
          m_watch(db ? &db->Calls() : nullptr, db ? db->Attachment().get() : nullptr, m_remote)
    {
        if (m_remote && !progress::Busy()) {
            m_scope.emplace(work);
        }
    }
    ServerWork(const ServerWork&) = delete;
    ServerWork& operator=(const ServerWork&) = delete;

private:
    bool m_remote;
    // the scope is begun after the watch and ends before it
    fb::Watch m_watch;
    std::optional<progress::Scope> m_scope;
};
