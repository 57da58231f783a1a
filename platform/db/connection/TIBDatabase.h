#pragma once

#include <QPointer>
#include <QStringList>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/TComponent.h"

class TIBTransaction;
class TIBCustomDataSet;
class DatabaseError;
namespace fb {
class Attachment;
class CallContext;
} // namespace fb

// The connection to one Firebird database. DatabaseName is mapped through the deployment
// settings (a drive-letter path through drive_c) before it reaches the client; Params lines
// ("user_name=...", "password=...", "lc_ctype=...", "sql_role_name=...") map to the database
// parameter block in order. The user name is always sent; the password comes from the line, or
// when the line has no value, from the deployment settings. LoginPrompt must be false: there is
// no login dialog. Text passes in the lc_ctype character set (WIN1251 here). A plain path (after
// the mapping) opens through the embedded engine only, never through a server that holds the
// file, and only when the file belongs to the user who runs the program. A failure to open names
// the database as given and as mapped, with the engine's reason.
// Settings that would need features the layer lacks (a login dialog, an idle timer, tracing) are
// refused with UsageError. Close and destruction roll back every transaction still active on the
// connection (nothing pending is written), then detach.
class TIBDatabase : public TComponent {
    Q_OBJECT
    Q_MOC_INCLUDE("platform/db/connection/TIBTransaction.h")
    Q_PROPERTY(QString DatabaseName READ DatabaseName WRITE SetDatabaseName)
    Q_PROPERTY(QStringList Params READ Params WRITE SetParams)
    Q_PROPERTY(bool LoginPrompt READ LoginPrompt WRITE SetLoginPrompt)
    Q_PROPERTY(TIBTransaction* DefaultTransaction READ DefaultTransaction WRITE SetDefaultTransaction)
    Q_PROPERTY(int IdleTimer READ IdleTimer WRITE SetIdleTimer)
    Q_PROPERTY(int SQLDialect READ SQLDialect WRITE SetSQLDialect)
    Q_PROPERTY(QStringList TraceFlags READ TraceFlags WRITE SetTraceFlags)
    Q_PROPERTY(bool Connected READ Connected WRITE SetConnected)
public:
    explicit TIBDatabase(QObject* owner = nullptr);

    // How long an open waits for a server's first answer before it fails as "no server".
    static constexpr int kConnectTimeoutSeconds = 5;
    ~TIBDatabase() override;

    QString DatabaseName() const { return m_databaseName; }
    void SetDatabaseName(const QString& name);
    QStringList Params() const { return m_params; }
    void SetParams(const QStringList& params);
    bool LoginPrompt() const { return m_loginPrompt; }
    void SetLoginPrompt(bool prompt);
    TIBTransaction* DefaultTransaction() const;
    void SetDefaultTransaction(TIBTransaction* tr);
    int IdleTimer() const { return m_idleTimer; }
    void SetIdleTimer(int ms);
    int SQLDialect() const { return m_sqlDialect; }
    void SetSQLDialect(int dialect);
    QStringList TraceFlags() const { return m_traceFlags; }
    void SetTraceFlags(const QStringList& flags);

    bool Connected() const;
    void SetConnected(bool connected);
    void Open();
    void Close();
    // Before an action that needs the server (an apply, a dataset's open or refresh): a remote
    // attachment is pinged, and one the server has dropped (it restarted, the network broke) is
    // replaced: attached afresh with the same parameters, the transactions that ran started
    // again with their settings, and the datasets told (AttachmentLost, then Reattached). A
    // server that is still away throws the new attach's failure, each time it is asked. An
    // attachment whose connection was closed because the user stopped waiting for its server is
    // not replaced at once: that action fails with the lost connection, and the next one attaches.
    // A transaction that an apply had to roll back whole and could not start again is started.
    void CheckConnection();
    // The first call of an action to the server, standing in for CheckConnection's ping: what
    // the check does before the ping is done, then call is made (watched, told as connecting);
    // where it finds the attachment dropped, that is handled as the ping's failure would be, and
    // call is made again on the new attachment. call must change nothing on the server that a
    // lost connection would not take back (a prepare, a savepoint), and reach the attachment and
    // the transactions only through their components, whose handles a new attachment replaces.
    void FirstCall(const std::function<void()>& call);

    // For a run that must end at once from inside the wait for a server (the display went): the
    // connection's call under way, if any, is given up, even a commit. Whether it came back within
    // ms (true with none away); if not, nothing more may be said to the server (see
    // LiveConnections::CloseAll).
    bool AbandonCallUnderWay(int ms) noexcept;

    // Writes the cached changes of the datasets, one dataset after the other in list order, in
    // their one shared transaction, and commits retaining. On any failure the whole attempt is
    // undone on the server, the cached changes stay in the buffers, and the error is thrown;
    // the log gets its reason and every change the attempt held. A transaction that the engine
    // gave up on the way (an undo it could not write, as on a full disk) is rolled back whole and
    // started again with its settings, so that the next post can commit; the datasets read their
    // rows again where nothing of theirs is pending.
    // A connection lost once the commit was sent leaves the outcome open: the server may have
    // carried it out. The datasets are then in doubt (TIBCustomDataSet::EnterDoubt), and the rows
    // are read back at once on a new attachment: saved, the call returns normally; not saved,
    // it throws as any failure. When the server cannot be reached yet, CommitInDoubt is thrown,
    // the changes are kept, and the next attach reads them back. Either way the outcome, once
    // known, is told as a notice (platform/db/connection/Notice.h) and written to the log.
    void ApplyUpdates(const std::vector<TIBCustomDataSet*>& dataSets);

    // The path or server location the client is given, after the drive mapping.
    QString MappedDatabaseName() const;
    // The database parameter block that Params maps to, with the password's bytes replaced by
    // '*' (for tests and diagnostics: never the secret itself).
    std::string ParameterBlockForDisplay() const;

    // Internal to the data layer.
    fb::Attachment& Attachment() const { return *m_attachment; }
    // What the connection's calls to its server go through (fb/ServerCall.h).
    fb::CallContext& Calls() const;
    // Attached through the embedded engine in this process (a plain path), not over a network.
    bool IsLocal() const { return Connected() && m_local; }
    // Datasets hold changes of a post whose outcome is not known yet (see ApplyUpdates).
    bool PostInDoubt() const { return !m_doubt.empty(); }
    void CountDropped(int changes) { m_dropped += changes; }
    void AddTransaction(TIBTransaction* tr);
    void RemoveTransaction(TIBTransaction* tr);
    // Memory has run out and the run ends at once: its active transactions rolled back on the
    // server, nothing allocated, the attachment left (see LiveConnections::RollBackAll).
    void RollBackAtExit() noexcept;

signals:
    // The attachment died: every handle made on it is dead and must be given up unused.
    void AttachmentLost();
    // Attached again after AttachmentLost, the transactions running again.
    void Reattached();
    // Attached again, before Reattached, to another database than before (another creation
    // date at the same address): every dataset drops what it held pending, logged, and counts
    // the changes dropped (CountDropped).
    void DatabaseReplaced();
    // The engine gave up the transaction tr, which is now rolled back whole: every cursor opened
    // in it ends with it.
    void TransactionEnding(TIBTransaction* tr);
    // tr runs again, started afresh with its settings after TransactionEnding.
    void TransactionRestarted(TIBTransaction* tr);

private:
    friend class ApplySavepoint;

    void Loaded() override;
    // CheckConnection's part before the ping: true when a call may find the attachment dropped.
    bool ReadyForCall();
    // The first call found the attachment dropped (lost): given up, and attached again unless
    // the user's stop closed the connection.
    // The call, watched, on an attachment ReadyForCall found: false when it found the attachment
    // lost, and the connection attached again (or the loss thrown: FirstCallLost).
    bool CallOrLose(const std::function<void()>& call);
    void FirstCallLost(std::exception_ptr lost, bool closedByStop);
    // The transaction the datasets post in, after the checks of their list; null for an empty one.
    TIBTransaction* PostTransaction(const std::vector<TIBCustomDataSet*>& dataSets);
    void Reattach();
    // Whether the attachment counts as a connection to a server (fb::CallContext::SetCounted).
    void Counted(bool counted);
    // The attachment is dead: its transactions' handles and its own given up, the datasets told.
    void LoseAttachment();
    // After a commit whose answer was lost: the doubt entered, and resolved at once if the
    // server can be reached. Returns when the changes are saved; throws otherwise.
    void CommitLost(const std::vector<TIBCustomDataSet*>& dataSets, const DatabaseError& loss);
    // On a new attachment: the old one ended on the server, the datasets' rows read back.
    void ResolveDoubt();
    void OtherDatabaseFound();
    void ApplyAll(const std::vector<TIBCustomDataSet*>& dataSets);
    void LogFailedApply(const std::vector<TIBCustomDataSet*>& dataSets, std::exception_ptr failure);
    // A transaction that can no longer be committed, rolled back whole and started again; false
    // when it could not be started (it is then started before the next action that needs it).
    bool RestartTransaction(TIBTransaction* tr, const DatabaseError* why);
    void StartOwedTransactions();
    QString UserName() const;

    QString m_databaseName;
    QStringList m_params;
    bool m_loginPrompt = false;
    QPointer<TIBTransaction> m_defaultTransaction;
    int m_idleTimer = 0;
    int m_sqlDialect = 3;
    QStringList m_traceFlags;
    bool m_streamedConnected = false;
    // Declared before the attachment, which it outlives: a detach may go through it.
    std::unique_ptr<fb::CallContext> m_calls;
    std::unique_ptr<fb::Attachment> m_attachment; // always there; attached while connected
    bool m_local = false;
    std::vector<QPointer<TIBTransaction>> m_transactions; // the transactions that run on it
    // The attachment died and is not replaced yet; these transactions ran on it.
    bool m_lost = false;
    std::vector<QPointer<TIBTransaction>> m_toRestart;
    // The check itself was stopped by the user: what the action after it fails with.
    std::exception_ptr m_lostByStop;
    std::int64_t m_attachmentId = 0; // as the server numbers the attachment
    std::string m_created;           // when the database attached to was created, as its bytes
    int m_dropped = 0;               // changes dropped for another database
    // A commit whose answer was lost: the attachment it was sent on, and the datasets whose
    // changes it carried. Empty when no post is in doubt.
    std::int64_t m_doubtAttachment = 0;
    std::vector<QPointer<TIBCustomDataSet>> m_doubt;
    bool m_doubtSaved = false;      // how the last doubt ended
    bool m_resolvingAtOnce = false; // in the post whose answer was lost
    // Transactions rolled back whole whose new start failed: started by the next action.
    std::vector<QPointer<TIBTransaction>> m_owedStart;
    // What became of the transaction in the failed apply, for its entry in the log.
    QString m_transactionNote;
};
