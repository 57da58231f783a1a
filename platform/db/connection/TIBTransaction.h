#pragma once

#include <QPointer>
#include <QStringList>

#include "platform/core/TComponent.h"

#include <memory>
#include <string>

class TIBDatabase;
namespace fb {
class Transaction;
}

// A transaction on one connection. Params lines ("read_committed", "rec_version", "nowait",
// "concurrency", "wait", "read", "write", ...) map to the transaction parameter block in order;
// an unknown line fails StartTransaction with a clear UsageError. AutoStopAction "saNone" means
// the transaction is never ended behind the caller's back, not even when datasets close; it is
// the only action supported. Active false rolls back.
// Destroyed while active, it rolls back (inside a try/catch: destructors never throw).
class TIBTransaction : public TComponent {
    Q_OBJECT
    Q_MOC_INCLUDE("platform/db/connection/TIBDatabase.h")
    Q_PROPERTY(TIBDatabase* DefaultDatabase READ DefaultDatabase WRITE SetDefaultDatabase)
    Q_PROPERTY(QStringList Params READ Params WRITE SetParams)
    Q_PROPERTY(QString AutoStopAction READ AutoStopAction WRITE SetAutoStopAction)
    Q_PROPERTY(bool Active READ Active WRITE SetActive)
public:
    explicit TIBTransaction(QObject* owner = nullptr);
    ~TIBTransaction() override;

    TIBDatabase* DefaultDatabase() const;
    void SetDefaultDatabase(TIBDatabase* db);
    QStringList Params() const { return m_params; }
    void SetParams(const QStringList& params);
    QString AutoStopAction() const { return m_autoStopAction; }
    void SetAutoStopAction(const QString& action);

    bool Active() const;
    void SetActive(bool active);

    void StartTransaction();
    void Commit();
    void CommitRetaining();
    void Rollback();
    void RollbackRetaining();
    // Rolls the transaction back whole and starts it again with its settings: for a transaction
    // the engine has given up, in which nothing can be committed any more. A rollback that fails
    // still lets the handle go (what it held can no longer be committed); a start that fails
    // throws, and the transaction stays inactive.
    void Restart();

    // The transaction parameter block that Params maps to (for tests and diagnostics).
    std::string ParameterBlock() const;

    // Internal to the data layer.
    fb::Transaction& Transaction() const;
    // Called by a connection whose attachment died: the handle went with it, unended.
    void AbandonHandle();

    // For a run that must end at once (memory is exhausted and the window cannot go on): an
    // active transaction is rolled back on the server, without a word to its datasets or anyone
    // else. A failure is passed over: the server drops what an ended process left anyway.
    void RollBackAtExit() noexcept;

private:
    void Loaded() override;
    void End(bool commit);

    QPointer<TIBDatabase> m_database;
    QStringList m_params;
    QString m_autoStopAction = QStringLiteral("saNone");
    bool m_streamedActive = false;
    std::unique_ptr<fb::Transaction> m_transaction; // always there; holds a handle while active
};
