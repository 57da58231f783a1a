#include "platform/db/connection/ApplySavepoint.h"

#include <string>
#include <utility>

#include "platform/core/Memory.h"
#include "platform/db/fb/DatabaseError.h"
#include "platform/db/connection/ServerWork.h"
#include "platform/db/connection/TIBDatabase.h"
#include "platform/db/connection/TIBTransaction.h"
#include "platform/db/fb/Attachment.h"
#include "platform/db/fb/Status.h"

namespace {

const char kName[] = "SKLAD_APPLY_UPDATES";

// The engine's failure that failure holds, or null; the object lives as long as failure does.
const DatabaseError* EngineFailure(const std::exception_ptr& failure)
{
    if (!failure) {
        return nullptr;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const DatabaseError& e) {
        return &e;
    } catch (...) {
    }
    return nullptr;
}

} // namespace

ApplySavepoint::ApplySavepoint(TIBDatabase& db, TIBTransaction& tr) : m_db(db), m_tr(tr)
{
    Execute("SAVEPOINT", "TIBDatabase::ApplyUpdates (savepoint)");
}

ApplySavepoint::~ApplySavepoint()
{
    // A commit that went out is settled by the post (saved, failed and undone, or in doubt).
    if (m_state == State::Open) {
        Undo(nullptr);
    }
}

void ApplySavepoint::Execute(const char* verb, const char* operation)
{
    // the undo runs after the post's own watch has ended
    const ServerWork work(&m_db, progress::Work::Post);
    m_db.Attachment().ExecuteImmediate(m_tr.Transaction(), std::string(verb) + " " + kName,
                                       static_cast<unsigned>(m_db.SQLDialect()), operation);
}

void ApplySavepoint::Commit()
{
    // The commit would end the savepoint with it; the release is sent first all the same, for
    // its answer: a server lost after the last statement is then found before the commit goes
    // out, and the post fails as not saved, instead of a commit sent into a dead connection
    // whose outcome is in doubt until the rows are read back.
    Execute("RELEASE SAVEPOINT", "TIBDatabase::ApplyUpdates (release savepoint)");
    m_state = State::CommitSent;
    progress::Scope commit(progress::Work::Commit);
    m_tr.CommitRetaining();
    m_state = State::Ended;
}

bool ApplySavepoint::Undo(std::exception_ptr failure) noexcept
{
    const State state = std::exchange(m_state, State::Ended);
    if (state == State::Ended) {
        return true;
    }
    const DatabaseError* engine = EngineFailure(failure);
    const bool givenUp = engine && fb::IsTransactionInvalid(*engine);
    // Memory that ran out: the undo gets the reserve of the orderly end to work with.
    memory::ReleaseReserve();
    bool undone = false;
    std::exception_ptr undoFailure;
    try {
        if (state == State::Open) {
            Execute("ROLLBACK TO SAVEPOINT", "TIBDatabase::ApplyUpdates (rollback to savepoint)");
            undone = true;
            Execute("RELEASE SAVEPOINT", "TIBDatabase::ApplyUpdates (release savepoint)");
        } else if (!givenUp) {
            // A commit that failed with its answer: whether the savepoint outlived it is the
            // engine's affair. Only this attempt is pending (every post commits), so a rollback
            // retaining takes it back all the same.
            m_tr.RollbackRetaining();
            undone = true;
        }
    } catch (...) {
        if (!undone) {
            undoFailure = std::current_exception();
        }
    }
    // A transaction the engine gave up commits nothing ever again, and neither does one whose
    // undo failed on a live connection: rolled back whole, which undoes the attempt too.
    const DatabaseError* undoEngine = EngineFailure(undoFailure);
    const bool undoRefused = undoFailure && (!undoEngine || !fb::IsConnectionLoss(*undoEngine));
    if (givenUp || (undoEngine && fb::IsTransactionInvalid(*undoEngine)) || undoRefused) {
        const DatabaseError* invalid = givenUp ? engine : undoEngine;
        try {
            m_db.RestartTransaction(&m_tr, invalid);
        } catch (...) {
        }
        undone = true; // rolled back whole, whether or not it could start again
    } else if (!undone && state == State::Open) {
        try {
            m_tr.RollbackRetaining();
            undone = true;
        } catch (...) {
            // the connection is gone: the server dropped the attempt with it
        }
    }
    memory::RestoreReserve();
    return undone;
}
