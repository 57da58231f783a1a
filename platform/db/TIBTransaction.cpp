/*
 * Holds at most one Firebird transaction for a database object and turns its start and end into
 * calls on the server interface. The handle is the whole state: non-null means active, and
 * starting, ending or retaining checks it first and throws UsageError when it does not fit.
 * Starting needs a connected database and builds the parameter block from the text lines stored
 * earlier. A successful commit or rollback clears the handle, while the retaining forms keep it
 * for further work.
 */
#include "platform/db/TIBTransaction.h"

#include "platform/db/DatabaseError.h"
#include "platform/db/TIBDatabase.h"
#include "platform/db/fb/Status.h"

#include <array>
#include <utility>

namespace {

struct TpbKey {
    const char* name;
    unsigned char tag;
};

// The lines a transaction understands, one parameter-block tag each.
constexpr std::array<TpbKey, 12> kTpbKeys{{
    {"consistency", isc_tpb_consistency},
    {"concurrency", isc_tpb_concurrency},
    {"read_committed", isc_tpb_read_committed},
    {"rec_version", isc_tpb_rec_version},
    {"no_rec_version", isc_tpb_no_rec_version},
    {"wait", isc_tpb_wait},
    {"nowait", isc_tpb_nowait},
    {"read", isc_tpb_read},
    {"write", isc_tpb_write},
    {"no_auto_undo", isc_tpb_no_auto_undo},
    {"ignore_limbo", isc_tpb_ignore_limbo},
    {"autocommit", isc_tpb_autocommit},
}};

} // namespace

TIBTransaction::TIBTransaction(QObject* owner) : TComponent(owner) {}

// Rolls back a transaction still open, so its uncommitted changes are lost. Errors are swallowed
// because a destructor must not throw. A successful rollback gives up the interface itself, so
// release() is called only after a failed one.
TIBTransaction::~TIBTransaction()
{
    if (m_handle) {
        try {
            fb::Status st;
            m_handle->rollback(&st);
            if (st.Failed()) {
                m_handle->release();
            }
        } catch (...) {
        }
        m_handle = nullptr;
    }
    if (m_database) {
        m_database->RemoveTransaction(this);
    }
}

// Leaves the old database's list before joining the new one's; null just detaches. The change is
// refused while active because the handle belongs to the old connection, but setting the same
// database again is accepted at any time.
void TIBTransaction::SetDefaultDatabase(TIBDatabase* db)
{
    if (db == m_database) {
        return;
    }
    if (m_handle) {
        throw UsageError("TIBTransaction::SetDefaultDatabase: the transaction is active");
    }
    if (m_database) {
        m_database->RemoveTransaction(this);
    }
    m_database = db;
    if (m_database) {
        m_database->AddTransaction(this);
    }
}

// Stores the lines unchecked: an unknown one throws only at the next start, and a running
// transaction keeps the parameters it began with.
void TIBTransaction::SetParams(const QStringList& params)
{
    m_params = params;
}

void TIBTransaction::SetAutoStopAction(const QString& action)
{
    // Only "never end behind the caller's back" is supported: any other action would have to
    // commit or roll back when datasets close, which nothing here does.
    if (action != QLatin1String("saNone")) {
        throw UsageError("TIBTransaction::SetAutoStopAction: only saNone is supported, not " +
                         action.toStdString());
    }
    m_autoStopAction = action;
}

bool TIBTransaction::Active() const
{
    return m_handle != nullptr;
}

// While the component is loading, the flag is only remembered and Loaded() acts on it. Afterwards,
// switching off rolls back rather than commits, and a value equal to the current state does
// nothing.
void TIBTransaction::SetActive(bool active)
{
    if (IsLoading()) {
        m_streamedActive = active;
        return;
    }
    if (active && !m_handle) {
        StartTransaction();
    } else if (!active && m_handle) {
        Rollback();
    }
}

void TIBTransaction::Loaded()
{
    if (m_streamedActive) {
        StartTransaction();
    }
}

// A version byte, then one tag per non-blank line in list order, compared after trimming and
// lower-casing. The lines " Read_Committed ", "" and "nowait" give three bytes; an empty list
// gives the version byte alone.
std::string TIBTransaction::ParameterBlock() const
{
    std::string tpb(1, static_cast<char>(isc_tpb_version3));
    for (const QString& raw : m_params) {
        const QString line = raw.trimmed().toLower();
        if (line.isEmpty()) {
            continue;
        }
        const TpbKey* found = nullptr;
        for (const TpbKey& key : kTpbKeys) {
            if (line == QLatin1String(key.name)) {
                found = &key;
                break;
            }
        }
        if (!found) {
            throw UsageError("TIBTransaction: unknown transaction parameter \"" + raw.toStdString() + "\"");
        }
        tpb.push_back(static_cast<char>(found->tag));
    }
    return tpb;
}

void TIBTransaction::StartTransaction()
{
    if (m_handle) {
        throw UsageError("TIBTransaction::StartTransaction: the transaction is already active");
    }
    if (!m_database) {
        throw UsageError("TIBTransaction::StartTransaction: no DefaultDatabase");
    }
    if (!m_database->Connected()) {
        throw UsageError("TIBTransaction::StartTransaction: the database is not connected");
    }
    const std::string tpb = ParameterBlock();
    fb::Status st;
    Firebird::ITransaction* tr = m_database->Handle()->startTransaction(
        &st, static_cast<unsigned>(tpb.size()), reinterpret_cast<const unsigned char*>(tpb.data()));
    // Throws before m_handle is set, so a failed start leaves the object inactive.
    st.Check("TIBTransaction::StartTransaction");
    m_handle = tr;
}

void TIBTransaction::Commit()
{
    End(true);
}

void TIBTransaction::Rollback()
{
    End(false);
}

void TIBTransaction::End(bool commit)
{
    if (!m_handle) {
        throw UsageError(commit ? "TIBTransaction::Commit: the transaction is not active"
                                : "TIBTransaction::Rollback: the transaction is not active");
    }
    fb::Status st;
    if (commit) {
        m_handle->commit(&st);
        // A failed commit leaves the transaction to the caller, who may still roll it back.
        st.Check("TIBTransaction::Commit");
    } else {
        m_handle->rollback(&st);
        if (st.Failed()) {
            // A rollback fails only when the transaction or the connection is dead already:
            // nothing is left to end, so the handle goes either way.
            m_handle->release();
            m_handle = nullptr;
            st.Check("TIBTransaction::Rollback");
        }
    }
    m_handle = nullptr;
}

// The handle stays set whether or not the call succeeds, so Active() remains true and no new start
// is needed.
void TIBTransaction::CommitRetaining()
{
    if (!m_handle) {
        throw UsageError("TIBTransaction::CommitRetaining: the transaction is not active");
    }
    fb::Status st;
    m_handle->commitRetaining(&st);
    st.Check("TIBTransaction::CommitRetaining");
}

void TIBTransaction::RollbackRetaining()
{
    if (!m_handle) {
        throw UsageError("TIBTransaction::RollbackRetaining: the transaction is not active");
    }
    fb::Status st;
    m_handle->rollbackRetaining(&st);
    st.Check("TIBTransaction::RollbackRetaining");
}

Firebird::ITransaction* TIBTransaction::Handle() const
{
    return m_handle;
}
