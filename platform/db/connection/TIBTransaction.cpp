/*
 * Runs one Firebird transaction on behalf of a TIBDatabase. A single fb::Transaction object lives
 * as long as the component, and whether it holds a handle decides what the methods allow. A start
 * needs a database that is set and connected, and fills the object from its attachment; Commit and
 * Rollback both go through End, while the retaining forms call the object directly. A call made
 * out of order throws UsageError before the server is asked.
 */
#include "platform/db/connection/TIBTransaction.h"

#include "platform/db/fb/DatabaseError.h"
#include "platform/db/connection/ServerWork.h"
#include "platform/db/connection/TIBDatabase.h"
#include "platform/db/fb/Attachment.h"
#include "platform/db/fb/ParameterBlock.h"
#include "platform/db/fb/Transaction.h"

#include <utility>

TIBTransaction::TIBTransaction(QObject* owner) : TComponent(owner), m_transaction(std::make_unique<fb::Transaction>())
{
}

TIBTransaction::~TIBTransaction()
{
    // The assignment ends a running transaction while work is in scope and the component is still
    // registered with its database. Left to the member's own destruction, the rollback would come
    // after both.
    if (*m_transaction) {
        const ServerWork work(m_database, progress::Work::Connect);
        *m_transaction = fb::Transaction(); // the old one rolls back (quietly) as it goes
    }
    if (m_database) {
        m_database->RemoveTransaction(this);
    }
}

TIBDatabase* TIBTransaction::DefaultDatabase() const
{
    return m_database;
}

void TIBTransaction::SetDefaultDatabase(TIBDatabase* db)
{
    if (db == m_database) {
        return;
    }
    // A running handle was started on the old database's attachment, so the database can change
    // only between transactions. Null is accepted and just unregisters.
    if (Active()) {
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

void TIBTransaction::SetParams(const QStringList& params)
{
    // Stored unchecked: an unknown line throws at the next start, and a running transaction keeps
    // the settings it began with.
    m_params = params;
}

void TIBTransaction::SetAutoStopAction(const QString& action)
{
    // Only "never end behind the caller's back" is supported: any other action would have to
    // commit or roll back when datasets close, which nothing here does.
    if (action != QLatin1String("saNone")) {
        throw UsageError("TIBTransaction::SetAutoStopAction: only saNone is supported, not " + action.toStdString());
    }
    m_autoStopAction = action;
}

bool TIBTransaction::Active() const
{
    return static_cast<bool>(*m_transaction);
}

void TIBTransaction::SetActive(bool active)
{
    // During loading the database may not be set or connected yet, so the wish is kept for Loaded.
    if (IsLoading()) {
        m_streamedActive = active;
        return;
    }
    if (active && !Active()) {
        StartTransaction();
    } else if (!active && Active()) {
        // Deactivating discards uncommitted work. Setting the state already in force does nothing,
        // where a direct Rollback would throw.
        Rollback();
    }
}

void TIBTransaction::Loaded()
{
    if (m_streamedActive) {
        StartTransaction();
    }
}

std::string TIBTransaction::ParameterBlock() const
{
    fb::ParameterBlock tpb(fb::ParameterBlock::Kind::Transaction);
    for (const QString& raw : m_params) {
        // Case and outer blanks don't matter: " Read_Committed " is looked up as "read_committed".
        // Blank lines are skipped, the others added in list order.
        const std::string line = raw.trimmed().toLower().toStdString();
        if (line.empty()) {
            continue;
        }
        if (!fb::ParameterBlock::Knows(fb::ParameterBlock::Kind::Transaction, line)) {
            throw UsageError("TIBTransaction: unknown transaction parameter \"" + raw.toStdString() + "\"");
        }
        tpb.Add(line);
    }
    return tpb.Bytes();
}

void TIBTransaction::StartTransaction()
{
    if (Active()) {
        throw UsageError("TIBTransaction::StartTransaction: the transaction is already active");
    }
    if (!m_database) {
        throw UsageError("TIBTransaction::StartTransaction: no DefaultDatabase");
    }
    if (!m_database->Connected()) {
        throw UsageError("TIBTransaction::StartTransaction: the database is not connected");
    }
    // The object is assigned only after Start returns, so a bad parameter or a refused start
    // leaves the transaction inactive.
    const ServerWork work(m_database, progress::Work::Connect);
    *m_transaction = m_database->Attachment().Start(ParameterBlock(), "TIBTransaction::StartTransaction");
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
    if (!Active()) {
        throw UsageError(commit ? "TIBTransaction::Commit: the transaction is not active"
                                : "TIBTransaction::Rollback: the transaction is not active");
    }
    const ServerWork work(m_database, commit ? progress::Work::Commit : progress::Work::Connect);
    if (commit) {
        // A failed commit leaves the transaction to the caller, who may still roll it back.
        m_transaction->Commit("TIBTransaction::Commit");
        return;
    }
    try {
        m_transaction->Rollback("TIBTransaction::Rollback");
    } catch (const DatabaseError&) {
        // A rollback fails only when the transaction or the connection is dead already:
        // nothing is left to end, so the handle goes either way.
        m_transaction->Abandon();
        // The caller still learns of the failure, but can start again without another Rollback;
        // Restart relies on this.
        throw;
    }
}

void TIBTransaction::CommitRetaining()
{
    if (!Active()) {
        throw UsageError("TIBTransaction::CommitRetaining: the transaction is not active");
    }
    const ServerWork work(m_database, progress::Work::Commit);
    // Retaining keeps the transaction's context, so work goes on without a new StartTransaction.
    m_transaction->CommitRetaining("TIBTransaction::CommitRetaining");
}

void TIBTransaction::RollbackRetaining()
{
    if (!Active()) {
        throw UsageError("TIBTransaction::RollbackRetaining: the transaction is not active");
    }
    const ServerWork work(m_database, progress::Work::Connect);
    m_transaction->RollbackRetaining("TIBTransaction::RollbackRetaining");
}

void TIBTransaction::Restart()
{
    // An inactive transaction is simply started. Failures of the start itself reach the caller.
    if (Active()) {
        try {
            Rollback();
        } catch (const DatabaseError&) {
            // the handle is gone all the same (End): start afresh
        }
    }
    StartTransaction();
}

void TIBTransaction::AbandonHandle()
{
    m_transaction->Abandon();
}

fb::Transaction& TIBTransaction::Transaction() const
{
    // The reference outlasts a restart, since only the object's content is replaced.
    return *m_transaction;
}

void TIBTransaction::RollBackAtExit() noexcept
{
    if (*m_transaction) {
        // Nothing may leave a noexcept function, or the program would terminate, so every
        // exception is swallowed.
        try {
            m_transaction->Rollback("TIBTransaction::RollBackAtExit");
        } catch (...) {
        }
    }
}
