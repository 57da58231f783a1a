#include "platform/db/connection/TIBDatabase.h"

#include "platform/core/Log.h"
#include "platform/core/Memory.h"
#include "platform/db/connection/ApplySavepoint.h"
#include "platform/db/fb/DatabaseError.h"
#include "platform/db/deployment/DeploymentSettings.h"
#include "platform/db/failure/FailureText.h"
#include "platform/db/connection/LiveConnections.h"
#include "platform/db/connection/Notice.h"
#include "platform/core/Progress.h"
#include "platform/db/connection/ServerProbe.h"
#include "platform/db/connection/StoreLocation.h"
#include "platform/db/connection/ServerWork.h"
#include "platform/db/dataset/TIBCustomDataSet.h"
#include "platform/db/connection/TIBTransaction.h"
#include "platform/db/fb/Win1251.h"
#include "platform/db/fb/Attachment.h"
#include "platform/db/fb/Message.h"
#include "platform/db/fb/Statement.h"
#include "platform/db/fb/Transaction.h"
#include "platform/db/fb/ServerCall.h"
#include "platform/db/fb/Status.h"
#include "platform/db/fb/ParameterBlock.h"

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <chrono>
#include <thread>

namespace {

// The database parameter block. With mask set the password's bytes are '*'.
std::string buildDpb(const QStringList& params, int dialect, bool plainPath, bool mask)
{
    fb::ParameterBlock::ConnectionSettings settings;
    settings.dialect = dialect;
    settings.embeddedOnly = plainPath;
    settings.connectTimeoutSeconds = TIBDatabase::kConnectTimeoutSeconds;
    // Text passes as WIN1251 on every connection: the fields encode and decode with it.
    settings.charset = "WIN1251";
    settings.encode = [](const QString& text) { return win1251::Encode(text); };
    settings.canEncode = [](const QString& text) { return win1251::CanEncode(text); };
    settings.configuredPassword = [] { return deployment::Password().value_or(std::string()); };
    settings.maskPassword = mask;
    std::string secret;
    std::string dpb = fb::ParameterBlock::Connection(params, settings, &secret);
    if (!secret.empty()) {
        DatabaseError::AddSecret(secret);
    }
    return dpb;
}

} // namespace

TIBDatabase::TIBDatabase(QObject* owner)
    : TComponent(owner), m_calls(std::make_unique<fb::CallContext>()), m_attachment(std::make_unique<fb::Attachment>())
{
    LiveConnections::Add(this);
}

TIBDatabase::~TIBDatabase()
{
    LiveConnections::Remove(this);
    try {
        Close();
    } catch (...) {
        // Close releases every handle even when the engine refuses.
    }
}

void TIBDatabase::SetDatabaseName(const QString& name)
{
    if (Connected()) {
        throw UsageError("TIBDatabase::SetDatabaseName: the database is connected");
    }
    m_databaseName = name;
}

void TIBDatabase::SetParams(const QStringList& params)
{
    m_params = params;
}

void TIBDatabase::SetLoginPrompt(bool prompt)
{
    if (prompt) {
        throw UsageError("TIBDatabase::SetLoginPrompt: there is no login dialog; LoginPrompt must be false");
    }
    m_loginPrompt = prompt;
}

TIBTransaction* TIBDatabase::DefaultTransaction() const
{
    return m_defaultTransaction;
}

void TIBDatabase::SetDefaultTransaction(TIBTransaction* tr)
{
    m_defaultTransaction = tr;
    if (tr && !tr->DefaultDatabase()) {
        tr->SetDefaultDatabase(this);
    }
}

void TIBDatabase::SetIdleTimer(int ms)
{
    if (ms != 0) {
        throw UsageError("TIBDatabase::SetIdleTimer: the connection is never closed for idleness; IdleTimer must be 0");
    }
    m_idleTimer = ms;
}

void TIBDatabase::SetSQLDialect(int dialect)
{
    if (dialect != 1 && dialect != 3) {
        throw UsageError("TIBDatabase::SetSQLDialect: the dialect must be 1 or 3");
    }
    if (Connected()) {
        throw UsageError("TIBDatabase::SetSQLDialect: the database is connected");
    }
    m_sqlDialect = dialect;
}

void TIBDatabase::SetTraceFlags(const QStringList& flags)
{
    if (!flags.isEmpty()) {
        throw UsageError("TIBDatabase::SetTraceFlags: statement tracing is not supported");
    }
    m_traceFlags = flags;
}

bool TIBDatabase::Connected() const
{
    return static_cast<bool>(*m_attachment);
}

void TIBDatabase::SetConnected(bool connected)
{
    if (IsLoading()) {
        m_streamedConnected = connected;
        return;
    }
    if (connected) {
        Open();
    } else {
        Close();
    }
}

void TIBDatabase::Loaded()
{
    if (m_streamedConnected) {
        Open();
    }
}

QString TIBDatabase::MappedDatabaseName() const
{
    return deployment::MapDatabaseName(m_databaseName);
}

std::string TIBDatabase::ParameterBlockForDisplay() const
{
    return buildDpb(m_params, m_sqlDialect, StoreLocation(MappedDatabaseName()).IsLocal(), true);
}

void TIBDatabase::Open()
{
    if (Connected()) {
        return;
    }
    if (m_loginPrompt) {
        throw UsageError("TIBDatabase::Open: there is no login dialog; LoginPrompt must be false");
    }
    if (m_databaseName.isEmpty()) {
        throw UsageError("TIBDatabase::Open: no DatabaseName");
    }
    const QString mapped = MappedDatabaseName();
    const bool plain = StoreLocation(mapped).IsLocal();
    Log::SetStore(mapped == m_databaseName ? mapped : m_databaseName + QStringLiteral(" -> ") + mapped);
    if (plain) {
        deployment::PrepareEmbeddedEngine();
        // Copies of the program share the lock table of the user who runs them. Another user's
        // copy would bring a lock table of its own, and two engines that do not see each other's
        // locks corrupt the file: several users share a store through a server.
        struct stat st {};
        if (::stat(QFile::encodeName(mapped).constData(), &st) == 0 && st.st_uid != ::geteuid()) {
            throw EnvironmentError(QStringLiteral("База данных %1 (%2) принадлежит другому пользователю: "
                                                  "одновременно с ней работают только через сервер")
                                       .arg(m_databaseName, mapped)
                                       .toStdString());
        }
    }
    const std::string dpb = buildDpb(m_params, m_sqlDialect, plain, false);
    const QByteArray path = plain ? QFile::encodeName(mapped) : mapped.toUtf8();

    // An attach to a server that does not answer is bounded by the connect timeout alone: the
    // box tells of it meanwhile.
    std::optional<progress::Scope> work;
    if (!plain) {
        work.emplace(progress::Work::Connect);
    }
    try {
        fb::Watch watch(m_calls.get(), nullptr, !plain);
        *m_attachment = fb::Attachment::Attach(path.constData(), dpb, "TIBDatabase::Open");
        m_calls->TakeClosedByStop(); // a handle that came back is a new attachment
    } catch (const DatabaseError& engine) {
        // The user is told which database: the name as the window gives it, and where it led.
        QString where = QStringLiteral("Нет связи с базой данных %1").arg(m_databaseName);
        if (mapped != m_databaseName) {
            where += QStringLiteral(" (%1)").arg(mapped);
        }
        DatabaseError::Meaning meaning = engine.GetMeaning();
        meaning.userText = failure::OpenFailed(engine, m_databaseName, mapped, UserName()).toStdString();
        throw DatabaseError(engine, engine.Operation(), where.toStdString() + ": " + engine.EngineText(),
                            std::move(meaning));
    }
    m_local = plain;
    // A commit whose answer is lost is resolved on a later attachment, which must know the
    // one that sent it. Embedded, the engine is in this process and no answer is lost.
    m_attachmentId = 0;
    m_created.clear();
    if (!plain) {
        try {
            fb::Watch watch(m_calls.get(), m_attachment->get(), true);
            const fb::Attachment::Identity identity = m_attachment->Describe("TIBDatabase::Open");
            m_attachmentId = identity.id;
            m_created = identity.created;
        } catch (...) {
            m_attachment->Abandon();
            throw;
        }
    }
    Counted(!m_local);
}

void TIBDatabase::Counted(bool counted)
{
    m_calls->SetCounted(counted);
}

bool TIBDatabase::ReadyForCall()
{
    if (m_lost) {
        if (m_lostByStop) {
            // The action after the one the user stopped during the check itself.
            std::rethrow_exception(std::exchange(m_lostByStop, nullptr));
        }
        Reattach();
        return false; // attached just now
    }
    StartOwedTransactions();
    return Connected() && !m_local; // else nothing to check, or the engine is in this process
}

void TIBDatabase::CheckConnection()
{
    if (ReadyForCall()) {
        // A server stopped since the last action keeps its connection open and never answers
        // the ping: the user can stop waiting for it as for any other call.
        CallOrLose([this] { m_attachment->Ping("TIBDatabase::CheckConnection"); });
    }
}

bool TIBDatabase::CallOrLose(const std::function<void()>& call)
{
    // The user stopped waiting for a server that did not answer, and the connection was closed
    // for it: the attachment is dead, and a new one would only make the user wait for the same
    // server again, with no way to stop that wait. This action fails with the lost connection at
    // once; the next one attaches afresh.
    const bool closedByStop = m_calls->TakeClosedByStop();
    std::exception_ptr lost;
    try {
        progress::Scope work(progress::Work::Connect);
        fb::Watch watch(m_calls.get(), m_attachment->get(), true);
        call();
        return true;
    } catch (const DatabaseError& e) {
        if (!fb::IsConnectionLoss(e)) {
            throw;
        }
        lost = std::current_exception();
    }
    FirstCallLost(lost, closedByStop);
    return false;
}

void TIBDatabase::FirstCall(const std::function<void()>& call)
{
    // A ping before the call would cost a round trip of its own; the call itself finds a dropped
    // attachment as well, and nothing it did is left on the server.
    if (ReadyForCall() && CallOrLose(call)) {
        return;
    }
    if (Connected() && !m_local) {
        progress::Scope work(progress::Work::Connect);
        fb::Watch watch(m_calls.get(), m_attachment->get(), true);
        call();
        return;
    }
    fb::Watch watch(m_calls.get(), m_attachment->get(), false);
    call();
}

void TIBDatabase::FirstCallLost(std::exception_ptr lost, bool closedByStop)
{
    // A stop during the call itself closed the connection just now.
    const bool stoppedNow = m_calls->TakeClosedByStop();
    LoseAttachment();
    if (closedByStop || stoppedNow) {
        if (stoppedNow) {
            // The user stopped this very action: the one that follows it fails at once too, as
            // after a stop in the middle of an action; only the next attaches.
            m_lostByStop = lost;
        }
        std::rethrow_exception(lost);
    }
    Reattach();
}

void TIBDatabase::LoseAttachment()
{
    // The server dropped the attachment, and with it the transactions: what they held pending
    // is gone on the server, and their handles are only given up here.
    m_lost = true;
    m_toRestart.clear();
    for (TIBTransaction* tr : m_transactions) {
        if (tr && tr->Active()) {
            m_toRestart.push_back(tr);
            tr->AbandonHandle();
        }
    }
    emit AttachmentLost();
    m_attachment->Abandon();
    Counted(false);
}

void TIBDatabase::Reattach()
{
    // A server whose packets are dropped is given up after the time the client waits for a
    // server's answer, not after the system's own retries of the connection.
    const QString mapped = MappedDatabaseName();
    progress::Scope work(progress::Work::Connect);
    serverprobe::Result probed = serverprobe::Result::Answers;
    {
        fb::Watch watch(m_calls.get(), nullptr, !StoreLocation(mapped).IsLocal());
        fb::OnServer([&] { probed = serverprobe::Probe(mapped, kConnectTimeoutSeconds * 1000); });
    }
    if (probed == serverprobe::Result::Silent) {
        const QString server = StoreLocation(mapped).Server();
        throw DatabaseError("TIBDatabase::Reattach",
                            "no answer from " + server.toStdString() + " within " +
                                std::to_string(kConnectTimeoutSeconds) + " s",
                            {fb::kNetworkError}, -902, "08006",
                            {DatabaseError::Cause::NoServer,
                             server.toStdString(),
                             failure::ServerNotAnswering(server).toStdString(),
                             {},
                             {}});
    }
    const std::string created = m_created;
    Open();
    try {
        fb::Watch watch(m_calls.get(), m_attachment->get(), !m_local);
        for (TIBTransaction* tr : m_toRestart) {
            if (tr && !tr->Active()) {
                tr->StartTransaction();
            }
        }
    } catch (...) {
        // lost again at once: the next action tries once more
        for (TIBTransaction* tr : m_toRestart) {
            if (tr) {
                tr->AbandonHandle();
            }
        }
        m_attachment->Abandon();
        Counted(false);
        throw;
    }
    m_lost = false;
    m_toRestart.clear();
    if (!created.empty() && created != m_created) {
        // Another database answers at the address (restored from a copy, another store brought
        // up in its place): nothing meant for the old one may be written into it.
        OtherDatabaseFound();
    }
    if (!m_doubt.empty()) {
        try {
            ResolveDoubt();
        } catch (const DatabaseError& e) {
            if (fb::IsConnectionLoss(e)) {
                // lost again before the rows were read: the next attach reads them
                LoseAttachment();
            }
            throw;
        }
    }
    emit Reattached();
}

void TIBDatabase::StartOwedTransactions()
{
    if (m_owedStart.empty() || !Connected()) {
        return;
    }
    std::vector<QPointer<TIBTransaction>> owed;
    owed.swap(m_owedStart);
    for (std::size_t i = 0; i < owed.size(); ++i) {
        TIBTransaction* tr = owed[i];
        if (!tr || tr->Active()) {
            continue;
        }
        try {
            tr->StartTransaction();
        } catch (...) {
            // still refused: this action fails, and the next one tries again
            m_owedStart.assign(owed.begin() + static_cast<std::ptrdiff_t>(i), owed.end());
            throw;
        }
        emit TransactionRestarted(tr);
    }
}

bool TIBDatabase::RestartTransaction(TIBTransaction* tr, const DatabaseError* why)
{
    const QString reason =
        why ? QString::fromStdString(why->EngineText()) : QStringLiteral("отменить попытку не удалось");
    emit TransactionEnding(tr);
    try {
        tr->Restart();
    } catch (const std::exception& e) {
        if (!tr->Active()) {
            m_owedStart.push_back(tr);
        }
        m_transactionNote = QStringLiteral("транзакцию нельзя было продолжить (%1): она отменена целиком, "
                                           "а начать её заново не удалось (%2); она будет начата "
                                           "перед следующим действием")
                                .arg(reason, QString::fromStdString(e.what()));
        return false;
    }
    m_transactionNote = QStringLiteral("транзакцию нельзя было продолжить (%1): она отменена целиком "
                                       "и начата заново")
                            .arg(reason);
    emit TransactionRestarted(tr);
    return true;
}

void TIBDatabase::Close()
{
    m_lost = false;
    m_lostByStop = nullptr;
    m_toRestart.clear();
    m_owedStart.clear();
    if (!Connected()) {
        return;
    }
    // Nothing pending is written when the connection closes, and Firebird refuses to detach
    // while a transaction is open. A server that does not answer holds the close as any other
    // call: the user, or the end of the run, can give it up.
    const ServerWork work(this, progress::Work::Connect);
    std::exception_ptr first;
    for (TIBTransaction* tr : m_transactions) {
        if (tr && tr->Active()) {
            try {
                tr->Rollback();
            } catch (...) {
                if (!first) {
                    first = std::current_exception();
                }
            }
        }
    }
    try {
        m_attachment->Detach("TIBDatabase::Close");
        Counted(false);
    } catch (const DatabaseError&) {
        // The connection is lost or refuses: the handle is of no further use either way.
        m_attachment->Abandon();
        Counted(false);
        if (!first) {
            throw;
        }
    }
    if (first) {
        std::rethrow_exception(first);
    }
}

void TIBDatabase::RollBackAtExit() noexcept
{
    for (const QPointer<TIBTransaction>& tr : m_transactions) {
        if (tr) {
            tr->RollBackAtExit();
        }
    }
}

bool TIBDatabase::AbandonCallUnderWay(int ms) noexcept
{
    try {
        return !m_calls->Busy() || m_calls->AbandonCallUnderWay(ms);
    } catch (...) {
        return false;
    }
}

fb::CallContext& TIBDatabase::Calls() const
{
    return *m_calls;
}

void TIBDatabase::AddTransaction(TIBTransaction* tr)
{
    if (tr && std::find(m_transactions.begin(), m_transactions.end(), tr) == m_transactions.end()) {
        m_transactions.push_back(tr);
    }
}

void TIBDatabase::RemoveTransaction(TIBTransaction* tr)
{
    m_transactions.erase(std::remove_if(m_transactions.begin(), m_transactions.end(),
                                        [tr](const QPointer<TIBTransaction>& p) { return !p || p == tr; }),
                         m_transactions.end());
    if (m_defaultTransaction == tr) {
        m_defaultTransaction = nullptr;
    }
}

void TIBDatabase::ApplyUpdates(const std::vector<TIBCustomDataSet*>& dataSets)
{
    m_transactionNote.clear();
    try {
        ApplyAll(dataSets);
    } catch (...) {
        LogFailedApply(dataSets, std::current_exception());
        m_transactionNote.clear();
        throw;
    }
}

QString TIBDatabase::UserName() const
{
    for (const QString& line : m_params) {
        const qsizetype eq = line.indexOf(u'=');
        if (eq > 0 && line.left(eq).trimmed().compare(QLatin1String("user_name"), Qt::CaseInsensitive) == 0) {
            return line.mid(eq + 1).trimmed();
        }
    }
    return {};
}

namespace {

const QString kLostAnswer = QStringLiteral("Связь с сервером прервалась до его ответа на подтверждение записи.");

// The attachment the server numbers id, asked in a transaction of its own (the monitoring tables
// hold one snapshot for a transaction): whether it is still there, after it was told to end
// when end is set.
bool AttachmentAlive(fb::Attachment& att, std::int64_t id, bool end)
{
    fb::ParameterBlock tpb(fb::ParameterBlock::Kind::Transaction);
    tpb.Add("read_committed").Add("rec_version").Add("nowait");
    fb::Transaction tra = att.Start(tpb.Bytes(), "TIBDatabase (the old connection)");
    const char* text = end ? "delete from MON$ATTACHMENTS where MON$ATTACHMENT_ID = ?"
                           : "select count(*) from MON$ATTACHMENTS where MON$ATTACHMENT_ID = ?";
    fb::Statement stmt = fb::Statement::Prepare(att.get(), tra.get(), text);
    const fb::MessageLayout in = fb::MessageLayout::FromMetadata(stmt.InputMetadata());
    std::vector<std::uint8_t> inBuf(in.Length(), 0);
    fb::SetNull(in.At(0), inBuf.data(), false);
    fb::SetInt(in.At(0), inBuf.data(), id);
    bool alive = true;
    if (end) {
        stmt.Execute(tra.get(), stmt.InputMetadata(), inBuf.data(), nullptr, nullptr);
    } else {
        const fb::MessageLayout out = fb::MessageLayout::FromMetadata(stmt.OutputMetadata());
        std::vector<std::uint8_t> outBuf(out.Length(), 0);
        stmt.Execute(tra.get(), stmt.InputMetadata(), inBuf.data(), stmt.OutputMetadata(), outBuf.data());
        alive = fb::GetInt(out.At(0), outBuf.data()) > 0;
    }
    stmt.Free();
    tra.Commit("TIBDatabase (the old connection)");
    return alive;
}

} // namespace

void TIBDatabase::CommitLost(const std::vector<TIBCustomDataSet*>& dataSets, const DatabaseError& loss)
{
    m_doubt.clear();
    m_doubtAttachment = m_attachmentId;
    for (TIBCustomDataSet* ds : dataSets) {
        ds->EnterDoubt();
        if (ds->InDoubt()) {
            m_doubt.push_back(ds);
        }
    }
    LoseAttachment();
    if (m_doubt.empty()) {
        throw loss; // nothing was to be written: nothing is in doubt
    }
    // Found out at once where the server can be reached again; else at the next attach.
    m_resolvingAtOnce = true;
    try {
        // the post's watch names the dead attachment, which a stop must not reach
        fb::Watch none(m_calls.get(), nullptr, false);
        Reattach();
    } catch (...) {
    }
    m_resolvingAtOnce = false;
    if (!m_doubt.empty()) {
        CommitInDoubt doubt(loss);
        notice::Post(notice::Kind::Warning, QString::fromStdString(doubt.UserText()));
        throw doubt;
    }
    if (m_doubtSaved) {
        return;
    }
    DatabaseError::Meaning meaning = loss.GetMeaning();
    meaning.userText =
        (kLostAnswer + QStringLiteral(" Строки прочитаны с сервера заново: изменения не сохранены.")).toStdString();
    throw DatabaseError(loss, loss.Operation(), loss.EngineText() + " (the rows read back again: not saved)",
                        std::move(meaning));
}

void TIBDatabase::OtherDatabaseFound()
{
    m_doubt.clear();
    m_doubtAttachment = 0;
    m_dropped = 0;
    emit DatabaseReplaced();
    notice::Post(notice::Kind::Warning,
                 QStringLiteral("По адресу %1 теперь отвечает другая база данных, не та, с которой работало окно. "
                                "Несохранённые изменения (%2) в неё не записаны и отброшены; они есть в журнале. "
                                "Таблицы прочитаны из новой базы заново.")
                     .arg(MappedDatabaseName())
                     .arg(m_dropped));
}

void TIBDatabase::ResolveDoubt()
{
    fb::Watch watch(m_calls.get(), m_attachment->get(), !m_local);
    // The old attachment may still live on the server (a cut link is noticed late), its commit
    // carried out or still to come: it is ended first, so that what its transaction did is
    // settled before the rows are read.
    if (m_doubtAttachment != 0 && AttachmentAlive(*m_attachment, m_doubtAttachment, true)) {
        constexpr int kTries = 20;
        bool alive = true;
        for (int i = 0; i < kTries && alive; ++i) {
            alive = AttachmentAlive(*m_attachment, m_doubtAttachment, false);
            if (alive) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        if (alive) {
            throw DatabaseError("TIBDatabase::ResolveDoubt",
                                "the connection the commit was sent on is still open on the server", {}, 0, "");
        }
    }
    QStringList changed;
    QStringList lines;
    std::size_t saved = 0;
    std::size_t notSaved = 0;
    std::vector<TIBCustomDataSet*> datasets;
    for (TIBCustomDataSet* ds : m_doubt) {
        if (!ds || !ds->InDoubt()) {
            continue; // closed meanwhile: its changes are in the log
        }
        datasets.push_back(ds);
        lines += ds->CachedChangesText();
        switch (ds->ReadBackDoubt(changed)) {
        case TIBCustomDataSet::CommitOutcome::Saved:
            ++saved;
            break;
        case TIBCustomDataSet::CommitOutcome::NotSaved:
            ++notSaved;
            break;
        case TIBCustomDataSet::CommitOutcome::Partly:
            break;
        }
    }
    if (datasets.empty()) {
        // every dataset in doubt was closed meanwhile: nothing is left to read back, and the log
        // holds their changes
        m_doubt.clear();
        m_doubtAttachment = 0;
        m_doubtSaved = false;
        return;
    }
    // One commit carried every dataset's changes: all of them or none.
    const auto outcome = saved == datasets.size() ? TIBCustomDataSet::CommitOutcome::Saved
        : notSaved == datasets.size()             ? TIBCustomDataSet::CommitOutcome::NotSaved
                                                  : TIBCustomDataSet::CommitOutcome::Partly;
    const bool atOnce = m_resolvingAtOnce;
    QString told;
    switch (outcome) {
    case TIBCustomDataSet::CommitOutcome::Saved:
        told = kLostAnswer + QStringLiteral(" Строки прочитаны с сервера заново: изменения сохранены.");
        break;
    case TIBCustomDataSet::CommitOutcome::NotSaved:
        told = kLostAnswer + QStringLiteral(" Строки прочитаны с сервера заново: изменения не сохранены.");
        if (!atOnce) {
            told += QStringLiteral(" Они оставлены в таблице: чтобы записать их, нажмите «Обновить на сервере».");
        }
        break;
    case TIBCustomDataSet::CommitOutcome::Partly:
        told = kLostAnswer +
            QStringLiteral(" Строки прочитаны с сервера заново: часть из них с тех пор изменил другой "
                           "пользователь (%1). Таблица показывает их такими, какие они на сервере; "
                           "проверьте их и при необходимости внесите изменения снова.")
                .arg(changed.join(QStringLiteral("; ")));
        break;
    }
    for (TIBCustomDataSet* ds : datasets) {
        ds->LeaveDoubt(outcome);
    }
    m_doubt.clear();
    m_doubtAttachment = 0;
    m_doubtSaved = outcome == TIBCustomDataSet::CommitOutcome::Saved;
    try {
        Log::Write(QStringLiteral("Исход записи после обрыва связи"), {told}, lines);
    } catch (...) {
    }
    notice::Post(outcome == TIBCustomDataSet::CommitOutcome::Saved ? notice::Kind::Information : notice::Kind::Warning,
                 told);
}

void TIBDatabase::LogFailedApply(const std::vector<TIBCustomDataSet*>& dataSets, std::exception_ptr failure)
{
    try {
        QStringList details = failure::Details(failure, true);
        int changes = 0;
        QStringList lines;
        bool stopped = false;
        try {
            std::rethrow_exception(failure);
        } catch (const WorkStopped&) {
            stopped = true;
        } catch (...) {
        }
        for (TIBCustomDataSet* ds : dataSets) {
            if (ds && stopped) {
                // the program is ending: the count is told, and the end not held up row by row
                changes += ds->PendingCount();
            } else if (ds) {
                const QStringList own = ds->CachedChangesText();
                changes += static_cast<int>(own.size());
                lines += own;
            }
        }
        if (PostInDoubt()) {
            // kept, and read back at the next attach
            details << QStringLiteral("сервер мог сохранить изменения: %1").arg(changes);
            Log::Write(QStringLiteral("Сервер мог сохранить изменения: ответ на подтверждение записи не получен"),
                       details, lines);
            return;
        }
        details << QStringLiteral("не записаны на сервер изменения: %1").arg(changes);
        if (!m_transactionNote.isEmpty()) {
            details << m_transactionNote;
        }
        Log::Write(QStringLiteral("Изменения не сохранены"), details, lines);
    } catch (...) {
        // the log is no reason to lose the failure itself
    }
}

namespace {

const char kApplyOutOfMemory[] = "Недостаточно памяти: изменения не записаны на сервер";

} // namespace

TIBTransaction* TIBDatabase::PostTransaction(const std::vector<TIBCustomDataSet*>& dataSets)
{
    if (!Connected()) {
        throw UsageError("TIBDatabase::ApplyUpdates: the database is not connected");
    }
    TIBTransaction* tr = nullptr;
    for (TIBCustomDataSet* ds : dataSets) {
        if (!ds) {
            throw UsageError("TIBDatabase::ApplyUpdates: a dataset in the list is null");
        }
        if (ds->Database() != this) {
            throw UsageError("TIBDatabase::ApplyUpdates: dataset " + ds->Name().toStdString() +
                             " belongs to another connection");
        }
        TIBTransaction* own = ds->EffectiveTransaction();
        if (!own) {
            throw UsageError("TIBDatabase::ApplyUpdates: dataset " + ds->Name().toStdString() + " has no transaction");
        }
        if (tr && own != tr) {
            throw UsageError("TIBDatabase::ApplyUpdates: the datasets are in different transactions");
        }
        tr = own;
    }
    if (tr && tr->DefaultDatabase() != this) {
        throw UsageError("TIBDatabase::ApplyUpdates: the datasets' transaction runs on another connection");
    }
    if (tr && !tr->Active()) {
        throw UsageError("TIBDatabase::ApplyUpdates: the transaction is not active");
    }
    return tr;
}

void TIBDatabase::ApplyAll(const std::vector<TIBCustomDataSet*>& dataSets)
{
    // Edits made while the server was away carry their values as read: they post on a new
    // attachment as they would have on the old one. A dropped attachment already known is
    // replaced first, so that the checks see the transaction as the post will find it.
    ReadyForCall();
    TIBTransaction* tr = PostTransaction(dataSets);
    if (!tr) {
        return; // an empty list: nothing to write
    }
    std::optional<ApplySavepoint> attempt;
    try {
        // A post needs some room of its own; without it nothing is started.
        memory::EnsureRoom(memory::kPostHeadroom, kApplyOutOfMemory);
        // Rows still being edited are posted first (a new row nothing was typed into is dropped,
        // as the grid drops it), so that the total is known before the first row goes out.
        std::size_t pending = 0;
        for (TIBCustomDataSet* ds : dataSets) {
            ds->CheckBrowseMode();
            pending += ds->Active() ? static_cast<std::size_t>(ds->PendingCount()) : 0;
        }
        // The savepoint is the post's first call: it finds an attachment the server dropped
        // before anything is written, and the post then runs on a new one.
        FirstCall([&] { attempt.emplace(*this, *tr); });
        progress::Scope work(progress::Work::Post, pending);
        fb::Watch watch(m_calls.get(), m_attachment->get(), !m_local);
        for (TIBCustomDataSet* ds : dataSets) {
            ds->ApplyCachedChanges();
        }
        for (TIBCustomDataSet* ds : dataSets) {
            ds->PrepareCommitApplied();
        }
        attempt->Commit();
    } catch (const DatabaseError& e) {
        if (attempt && attempt->CommitSent() && !m_local && fb::IsConnectionLoss(e)) {
            // The commit went out and its answer did not come back: the server may have carried
            // it out, and a rollback now would only fail on the dead connection.
            CommitLost(dataSets, e);
            return;
        }
        if (attempt) {
            attempt->Undo(std::current_exception());
        }
        throw;
    } catch (const memory::OutOfMemory&) {
        if (attempt) {
            attempt->Undo(std::current_exception());
        }
        throw;
    } catch (const std::bad_alloc&) {
        // Memory that ran out is a failure the run goes on from only where nothing of the
        // attempt is left pending on the server; otherwise the run ends in order.
        if (!attempt || attempt->Undo(std::current_exception())) {
            throw memory::OutOfMemory(kApplyOutOfMemory);
        }
        throw;
    } catch (...) {
        if (attempt) {
            attempt->Undo(std::current_exception());
        }
        throw;
    }
    for (TIBCustomDataSet* ds : dataSets) {
        ds->CommitApplied();
    }
}
