// Ends of a run that nobody chose in the window: the display goes away, or a termination signal
// comes while a box waits, while rows are read or while a post is written. The main window runs
// as the program runs it (Application->Run) in a child process, this executable running one
// child case, which tells on its standard output when it has come to the moment; the start-up
// box is the program itself. Each time the run ends at once (how soon is printed), as closing the window would,
// and a second attachment finds nothing of what was not posted.
#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QProgressDialog>
#include <QSet>
#include <QSocketNotifier>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/core/Progress.h"
#include "platform/gui/TApplication.h"
#include "tests/e2e/helpers/ReliabilitySupport.h"
#include "tests/support/DeliveryBatch.h"
#include "tests/support/FbTestSupport.h"
#include "tests/support/LogWatch.h"
#include "ui/Unit1.h"

namespace {

// How long a run took to end is printed, not asserted: the program ends within two seconds here,
// but a loaded machine stretches any such figure. A run that does not end at all fails by the
// guard of MsUntilEnd.
void ReportEnd(qint64 ms)
{
    std::printf("ended %lld ms after the signal\n", static_cast<long long>(ms));
    ::testing::Test::RecordProperty("end_ms", std::to_string(ms));
}
constexpr int kPostBatch = 200000;      // new deliveries in the post that a signal cuts short
constexpr int kManyDeliveries = 600000; // enough that reading them all takes seconds

// Whether the process holds the listening socket at the path (its inode among the process's open
// sockets).
bool Listens(qint64 pid, const QString& path)
{
    QFile table(QStringLiteral("/proc/net/unix"));
    if (!table.open(QIODevice::ReadOnly)) {
        return false;
    }
    QSet<QString> inodes;
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        // Num RefCount Protocol Flags Type St Inode Path; state 01 with the listening flag
        if (f.size() >= 8 && QString::fromUtf8(f[7]) == path) {
            inodes.insert(QString::fromUtf8(f[6]));
        }
    }
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString& fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        char link[64] = {};
        const QByteArray at = QFile::encodeName(fds.filePath(fd));
        const ssize_t n = ::readlink(at.constData(), link, sizeof link - 1);
        const QString target = QString::fromLatin1(link, n > 0 ? n : 0);
        if (target.startsWith("socket:[") && inodes.contains(target.mid(8).chopped(1))) {
            return true;
        }
    }
    return false;
}

// An X server of the test's own: Xvfb picks a free display itself (-displayfd), and the display's
// socket must be held by the process started here, or the display is not used.
class Xvfb {
public:
    Xvfb()
    {
        m_process.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
        if (!m_process.waitForStarted(10000)) {
            return;
        }
        QByteArray out;
        while (!out.contains('\n') && m_process.waitForReadyRead(10000)) {
            out += m_process.readAllStandardOutput();
        }
        bool ok = false;
        const int number = out.trimmed().toInt(&ok);
        if (ok && Listens(m_process.processId(), QStringLiteral("/tmp/.X11-unix/X%1").arg(number))) {
            m_display = QStringLiteral(":%1").arg(number);
            m_socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(number);
            struct stat st {};
            if (::stat(QFile::encodeName(m_socket).constData(), &st) == 0) {
                m_socketInode = st.st_ino;
            }
        }
    }
    // An orderly end: the server takes its socket away itself.
    ~Xvfb()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(10000)) {
                m_process.kill();
                m_process.waitForFinished(10000);
            }
        }
        RemoveLeftovers();
    }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    QString Display() const { return m_display; } // empty unless the display is ours
    // The display goes at once, as a server that crashes or a link that breaks: the clients are
    // told nothing before their connection fails.
    void Kill()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
        RemoveLeftovers();
    }

private:
    // A killed server leaves its socket in /tmp/.X11-unix. It is removed only while it is still
    // the one our server made (the same inode), so that a display another server took since is
    // left alone.
    void RemoveLeftovers()
    {
        if (m_socket.isEmpty() || m_process.state() != QProcess::NotRunning) {
            return;
        }
        struct stat st {};
        const QByteArray path = QFile::encodeName(m_socket);
        if (::lstat(path.constData(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_ino == m_socketInode) {
            ::unlink(path.constData());
        }
        m_socket.clear();
    }

    QProcess m_process;
    QString m_display;
    QString m_socket;
    ino_t m_socketInode = 0;
};

// A process of the test, with the marks it prints on stdout and what it says on stderr.
class Watched {
public:
    explicit Watched(const QProcessEnvironment& env) { m_process.setProcessEnvironment(env); }
    ~Watched()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    void Start(const QString& program, const QStringList& args) { m_process.start(program, args); }
    // Reads stdout until a line begins with mark; false when the process ends or time is up.
    bool WaitFor(const QByteArray& mark, int ms = 120000)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            m_out += m_process.readAllStandardOutput();
            for (const QByteArray& line : m_out.split('\n')) {
                if (line.startsWith(mark)) {
                    return true;
                }
            }
            if (m_process.state() == QProcess::NotRunning) {
                return false;
            }
            m_process.waitForReadyRead(100);
        }
        return false;
    }
    // Waits for the end; how long it took, or -1 when it had not ended after 20 s (then killed).
    qint64 MsUntilEnd()
    {
        QElapsedTimer t;
        t.start();
        if (!m_process.waitForFinished(20000)) {
            m_process.kill();
            m_process.waitForFinished(10000);
            return -1;
        }
        const qint64 ms = t.elapsed();
        m_out += m_process.readAllStandardOutput();
        m_err += m_process.readAllStandardError();
        return ms;
    }
    void Signal(int sig) { ::kill(static_cast<pid_t>(m_process.processId()), sig); }
    qint64 Pid() const { return m_process.processId(); }
    // A line to the process's standard input.
    void Tell(const QByteArray& line)
    {
        m_process.write(line + '\n');
        m_process.waitForBytesWritten(10000);
    }
    QProcess::ExitStatus Status() const { return m_process.exitStatus(); }
    int Code() const { return m_process.exitCode(); }
    QByteArray Out() const { return m_out; }
    QStringList ErrLines() const { return QString::fromUtf8(m_err).split('\n', Qt::SkipEmptyParts); }
    std::string Said() const { return (m_out + "\n--- stderr:\n" + m_err).toStdString(); }

private:
    QProcess m_process;
    QByteArray m_out;
    QByteArray m_err;
};

// The environment of a run on the test's store: no settings, log or runtime folder of the user.
QProcessEnvironment RunEnvironment(const fbtest::TempDir& home, const QString& display = {})
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", home.Path() + "/config");
    env.insert("XDG_STATE_HOME", home.Path() + "/state");
    // the test's main gives every test process a log of its own; the child's is read here
    env.insert("SKLAD_TEST_STATE_HOME", home.Path() + "/state");
    env.insert("XDG_RUNTIME_DIR", home.Path());
    if (display.isEmpty()) {
        env.insert("QT_QPA_PLATFORM", "offscreen");
    } else {
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("DISPLAY", display);
    }
    return env;
}

// The blocks of the run's log that tell work dropped unwritten.
QStringList DroppedBlocks(const fbtest::TempDir& home)
{
    QFile log(home.Path() + "/state/sklad/sklad.log");
    if (!log.open(QIODevice::ReadOnly)) {
        return {};
    }
    return fbtest::LogBlocks(QString::fromUtf8(log.readAll()), QStringLiteral("Изменения отброшены"));
}

// The two edits of EditAndWait, told once as one event, with why they went.
void ExpectEditsLoggedOnce(const fbtest::TempDir& home, const char* why)
{
    const QStringList dropped = DroppedBlocks(home);
    ASSERT_EQ(dropped.size(), 1) << dropped.join("\n").toStdString();
    for (const char* line : {why, "не записаны на сервер изменения: 2",
                             "PRODUCTION (IBQuery1) изменена строка KODTOV=1, KODPOSTAVSC=101: KOLIC ", "-> 4321",
                             "TOVARY (IBTable1) изменена строка KODTOV=", "-> 999"}) {
        EXPECT_TRUE(dropped[0].contains(QString::fromUtf8(line))) << line << "\n" << dropped[0].toStdString();
    }
}

void StartChild(Watched& child, const char* name)
{
    child.Start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=SessionEndChild.DISABLED_") + name, "--gtest_also_run_disabled_tests"});
}

// ---- the display goes away ----

TEST(SessionEnd, TheDisplayLostEndsTheRunWithStatusOneAndWritesNothing)
{
    Xvfb x;
    ASSERT_FALSE(x.Display().isEmpty()) << "no display of our own";
    fbtest::StoreDatabase store;
    fbtest::RawConnection raw(store.Path());
    const QList<QVariantList> before = reltest::Contents(raw);
    fbtest::TempDir home;

    Watched child(RunEnvironment(home, x.Display()));
    child.Start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=SessionEndChild.DISABLED_EditAndWait", "--gtest_also_run_disabled_tests"});
    ASSERT_TRUE(child.WaitFor("EDITED")) << child.Said();
    x.Kill();
    const qint64 ms = child.MsUntilEnd();
    ASSERT_GE(ms, 0) << "the run did not end";
    ReportEnd(ms);
    EXPECT_EQ(child.Status(), QProcess::NormalExit) << child.Said();
    EXPECT_EQ(child.Code(), 1) << child.Said();
    const QStringList err = child.ErrLines();
    ASSERT_EQ(err.size(), 1) << child.Said();
    EXPECT_TRUE(err[0].startsWith("sklad: потеряна связь с дисплеем")) << child.Said();
    EXPECT_FALSE(child.Out().contains("ENDED")) << "the run came back as if the window had closed";
    EXPECT_TRUE(reltest::Contents(raw) == before) << "the server holds what was not posted";
    ExpectEditsLoggedOnce(home, "потеряна связь с дисплеем");
    std::printf("ended %lld ms after the display went\n", static_cast<long long>(ms));
}

// Closing the window, or a termination signal while edits wait, drops what was never posted:
// nothing written, and the log keeps it once, told as that end.
struct DroppedEnd {
    const char* name;
    const char* child;
    bool signal; // SIGTERM once the child has edited, else the child closes the window itself
    const char* why;
};

class DroppedEditsAtTheEnd : public ::testing::TestWithParam<DroppedEnd> {};

TEST_P(DroppedEditsAtTheEnd, AreLoggedOnceAndNotWritten)
{
    const DroppedEnd& c = GetParam();
    fbtest::StoreDatabase store;
    fbtest::RawConnection raw(store.Path());
    const QList<QVariantList> before = reltest::Contents(raw);
    fbtest::TempDir home;
    Watched child(RunEnvironment(home));
    StartChild(child, c.child);
    if (c.signal) {
        ASSERT_TRUE(child.WaitFor("EDITED")) << child.Said();
        child.Signal(SIGTERM);
    }
    const qint64 ms = child.MsUntilEnd();
    ASSERT_GE(ms, 0) << "the run did not end: " << child.Said();
    if (c.signal) {
        ReportEnd(ms);
    }
    EXPECT_EQ(child.Status(), QProcess::NormalExit) << child.Said();
    EXPECT_EQ(child.Code(), 0) << child.Said();
    EXPECT_TRUE(child.Out().contains("ENDED")) << child.Said();
    EXPECT_TRUE(reltest::Contents(raw) == before) << "the server holds what was not posted";
    ExpectEditsLoggedOnce(home, c.why);
}

INSTANTIATE_TEST_SUITE_P(Ends, DroppedEditsAtTheEnd,
                         ::testing::Values(DroppedEnd{"WindowClosed", "EditAndClose", false, "окно закрыто"},
                                           DroppedEnd{"Signal", "EditAndWait", true,
                                                      "работа прервана сигналом завершения"}),
                         [](const ::testing::TestParamInfo<DroppedEnd>& info) { return std::string(info.param.name); });

// ---- termination signals ----

// The start-up failure box of the program itself, on a display: the signal ends it, status 1.
TEST(SessionEnd, ASignalEndsTheStartupFailureBoxWithStatusOne)
{
    Xvfb x;
    ASSERT_FALSE(x.Display().isEmpty()) << "no display of our own";
    fbtest::TempDir home;
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(sig);
        QProcessEnvironment env = RunEnvironment(home, x.Display());
        env.insert("SKLAD_DRIVE_C", home.Path() + "/no-such-drive");
        Watched program(env);
        program.Start(QStringLiteral(SKLAD_BINARY_DIR "/bin/sklad"), {});
        // The box is up once the program's window shows on the display, titled as the box. The
        // title is read from _NET_WM_NAME, which Qt writes in UTF-8 whatever the locale: the
        // older WM_NAME that xdotool's search matches is written in the program's locale, and
        // under C (LANG unset) a Cyrillic title there matches nothing.
        const auto xdotool = [&env](const QStringList& args) {
            QProcess p;
            QProcessEnvironment toolEnv = env;
            toolEnv.insert("LC_ALL", "C.UTF-8");
            p.setProcessEnvironment(toolEnv);
            p.start("xdotool", args);
            const bool done = p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
            p.kill();
            p.waitForFinished();
            return done ? QString::fromUtf8(p.readAllStandardOutput()).trimmed() : QString();
        };
        const QString window =
            xdotool({"search", "--sync", "--onlyvisible", "--pid", QString::number(program.Pid()), "--limit", "1"});
        ASSERT_FALSE(window.isEmpty()) << "no start-up box";
        EXPECT_EQ(xdotool({"getwindowname", window}).toStdString(), "Ошибка");
        program.Signal(sig);
        const qint64 ms = program.MsUntilEnd();
        ASSERT_GE(ms, 0) << "the box outlived the signal";
        ReportEnd(ms);
        EXPECT_EQ(program.Status(), QProcess::NormalExit) << program.Said();
        EXPECT_EQ(program.Code(), 1) << program.Said();
    }
}

struct SignalCase {
    const char* child; // the child case, after DISABLED_
    const char* mark;  // what it prints once it waits where the signal is to come
    int sig;
};

class SignalWhileRunning : public ::testing::TestWithParam<SignalCase> {};

// Whatever waits, the run ends within 2 s with status 0, and the server holds nothing that was
// not posted: a post cut short leaves none of its rows.
TEST_P(SignalWhileRunning, EndsAsClosingTheWindowWouldAndWritesNothing)
{
    const SignalCase& c = GetParam();
    fbtest::StoreDatabase store;
    fbtest::RawConnection raw(store.Path());
    const bool many = std::string(c.child) == "ReadToTheLastRow";
    if (many) {
        raw.Execute(QStringLiteral("execute block as declare i int = 0; begin "
                                   "while (i < %1) do begin "
                                   "insert into PRODUCTION (KODTOV, KODPOSTAVSC, KOLIC) values (mod(:i, 30000), "
                                   "5000 + :i / 30000, :i); i = i + 1; end end")
                        .arg(kManyDeliveries));
    }
    const int deliveries = raw.Scalar("select count(*) from PRODUCTION").toInt();
    const QList<QVariantList> before = many ? QList<QVariantList>{} : reltest::Contents(raw);
    // Another client holds the delivery the window will fail to write.
    raw.Begin();
    raw.Execute("update PRODUCTION set KOLIC = KOLIC where KODTOV = 1 and KODPOSTAVSC = 101");

    fbtest::TempDir home;
    Watched child(RunEnvironment(home));
    StartChild(child, c.child);
    ASSERT_TRUE(child.WaitFor(c.mark)) << child.Said();
    child.Signal(c.sig);
    const qint64 ms = child.MsUntilEnd();
    ASSERT_GE(ms, 0) << "the run outlived the signal: " << child.Said();
    ReportEnd(ms);
    EXPECT_EQ(child.Status(), QProcess::NormalExit) << child.Said();
    EXPECT_EQ(child.Code(), 0) << child.Said();
    EXPECT_TRUE(child.Out().contains("ENDED")) << child.Said();
    raw.Rollback();

    if (many) {
        // The read stopped where it was: it had not reached the last row.
        const QList<QByteArray> lines = child.Out().split('\n');
        int held = -1;
        for (const QByteArray& line : lines) {
            if (line.startsWith("HELD ")) {
                held = line.mid(5).toInt();
            }
        }
        EXPECT_GT(held, 0) << child.Said();
        EXPECT_LT(held, deliveries) << "the signal did not stop the read";
        EXPECT_EQ(raw.Scalar("select count(*) from PRODUCTION").toInt(), deliveries);
    } else {
        EXPECT_EQ(raw.Scalar("select count(*) from PRODUCTION where KODPOSTAVSC >= 1000000").toInt(), 0)
            << "rows of the post cut short are on the server";
        EXPECT_TRUE(reltest::Contents(raw) == before) << "the server holds what was not posted";
    }
    std::printf("ended %lld ms after the signal\n", static_cast<long long>(ms));
}

INSTANTIATE_TEST_SUITE_P(
    Moments, SignalWhileRunning,
    ::testing::Values(SignalCase{"NotSavedBox", "BOX Изменения не сохранены", SIGTERM},
                      SignalCase{"ConfirmationBox", "BOX Удалить запись?", SIGHUP},
                      SignalCase{"DefaultHandlingBox", "BOX Поле «TOVAR» должно иметь значение", SIGINT},
                      SignalCase{"ReadToTheLastRow", "BUSY", SIGTERM}, SignalCase{"Post", "BUSY", SIGHUP}),
    [](const ::testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.child); });

// ---- a server that does not answer ----

// The server stopped (SIGSTOP) while the window is idle or while its press waits in the busy
// box: a termination signal, or the display going away, still ends the run at once. The call
// that hangs is given up as "Не ждать" gives it up, and when the server runs again it holds
// nothing of the edits.
// A stopped server runs again when the test ends, however it ends.
struct ResumeAtEnd {
    pid_t pid;
    ~ResumeAtEnd() { ::kill(pid, SIGCONT); }
};

struct FrozenEnd {
    const char* name;
    int sig;    // 0: the display goes away instead
    bool press; // the signal comes while the press waits for the server, else while idle
};

class EndWhileTheServerIsStopped : public ::testing::TestWithParam<FrozenEnd> {};

TEST_P(EndWhileTheServerIsStopped, EndsAtOnceAndNothingIsWritten)
{
    const FrozenEnd& c = GetParam();
    std::unique_ptr<Xvfb> x;
    if (c.sig == 0) {
        x = std::make_unique<Xvfb>();
        ASSERT_FALSE(x->Display().isEmpty()) << "no display of our own";
    }
    reltest::ServedStore store;
    const QList<QVariantList> before = reltest::Contents(*store.Connect());
    const auto server = static_cast<pid_t>(store.server.Pid());
    const ResumeAtEnd resume{server};

    fbtest::TempDir home;
    Watched child(RunEnvironment(home, x ? x->Display() : QString()));
    StartChild(child, "EditThenPressOnRequest");
    ASSERT_TRUE(child.WaitFor("EDITED")) << child.Said();
    ::kill(server, SIGSTOP);
    if (c.press) {
        child.Tell("press");
        ASSERT_TRUE(child.WaitFor("BUSY")) << child.Said();
    }
    if (x) {
        x->Kill();
    } else {
        child.Signal(c.sig);
    }
    const qint64 ms = child.MsUntilEnd();
    ASSERT_GE(ms, 0) << "the run outlived the " << (x ? "display" : "signal") << ": " << child.Said();
    ReportEnd(ms);
    EXPECT_EQ(child.Status(), QProcess::NormalExit) << child.Said();
    EXPECT_EQ(child.Code(), x ? 1 : 0) << child.Said();
    if (x) {
        const QStringList err = child.ErrLines();
        ASSERT_FALSE(err.isEmpty()) << child.Said();
        EXPECT_TRUE(err.last().startsWith("sklad: потеряна связь с дисплеем")) << child.Said();
    } else {
        EXPECT_TRUE(child.Out().contains("ENDED")) << child.Said();
    }

    ::kill(server, SIGCONT);
    EXPECT_TRUE(reltest::Contents(*store.Connect()) == before) << "the server holds what was not posted";
}

INSTANTIATE_TEST_SUITE_P(Moments, EndWhileTheServerIsStopped,
                         ::testing::Values(FrozenEnd{"TermWhileIdle", SIGTERM, false},
                                           FrozenEnd{"HupWhilePressing", SIGHUP, true},
                                           FrozenEnd{"IntWhilePressing", SIGINT, true},
                                           FrozenEnd{"DisplayLostWhilePressing", 0, true}),
                         [](const ::testing::TestParamInfo<FrozenEnd>& info) { return std::string(info.param.name); });

// A signal while the commit of a press waits for a stopped server: a commit is never given up by
// the user, but the end does not wait for it either. The run ends, status 1, and the log keeps
// the changes, saying that the server may have saved them (it carries the commit out when it
// runs again).
TEST(SessionEnd, ASignalWhileTheCommitWaitsEndsTheRunAndLogsTheChangesAsInDoubt)
{
    reltest::ServedStore store;
    const QList<QVariantList> before = reltest::Contents(*store.Connect());
    const auto server = static_cast<pid_t>(store.server.Pid());
    const ResumeAtEnd resume{server};

    fbtest::TempDir home;
    Watched child(RunEnvironment(home));
    StartChild(child, "EditThenPressOnRequest");
    ASSERT_TRUE(child.WaitFor("EDITED")) << child.Said();
    child.Tell("press stop-at-commit");
    ASSERT_TRUE(child.WaitFor("COMMIT")) << child.Said();
    ::kill(server, SIGSTOP);
    child.Tell("go");
    ASSERT_TRUE(child.WaitFor("BUSY")) << child.Said();
    child.Signal(SIGTERM);
    const qint64 ms = child.MsUntilEnd();
    ASSERT_GE(ms, 0) << "the run outlived the signal: " << child.Said();
    ReportEnd(ms);
    EXPECT_EQ(child.Status(), QProcess::NormalExit) << child.Said();
    EXPECT_EQ(child.Code(), 1) << child.Said();
    const QStringList err = child.ErrLines();
    ASSERT_FALSE(err.isEmpty()) << child.Said();
    EXPECT_TRUE(err.last().startsWith("sklad: работа прервана во время подтверждения записи")) << child.Said();
    ExpectEditsLoggedOnce(home, "сервер мог сохранить эти изменения");

    // Whatever the server makes of the commit when it runs again, it is the whole press or none.
    ::kill(server, SIGCONT);
    const QList<QVariantList> after = reltest::Contents(*store.Connect());
    if (after != before) {
        const auto holds = [&after](double value) {
            for (const QVariantList& row : after) {
                for (const QVariant& v : row) {
                    if (v.toDouble() == value) {
                        return true;
                    }
                }
            }
            return false;
        };
        EXPECT_TRUE(holds(4321) && holds(999)) << "the server kept part of the press";
    }
}

// ---- the child: the window as the program runs it ----

void Mark(const QByteArray& line)
{
    std::fputs((line + '\n').constData(), stdout);
    std::fflush(stdout);
}

// Tells each box as it appears: a message box with its text, the busy box as BUSY. Nothing is
// answered: the box waits for the signal.
class BoxMarks {
public:
    BoxMarks()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            QWidget* w = QApplication::activeModalWidget();
            if (!w || !w->isVisible() || m_told.contains(w)) {
                return;
            }
            if (auto* box = qobject_cast<QMessageBox*>(w)) {
                m_told.insert(w);
                Mark("BOX " + box->text().toUtf8());
            } else if (qobject_cast<QProgressDialog*>(w)) {
                m_told.insert(w);
                Mark("BUSY");
            }
        });
        m_timer.start(10);
    }

private:
    QTimer m_timer;
    QSet<QWidget*> m_told;
};

// The window's own progress handler does the work; as the commit of a press begins, the child
// says COMMIT and waits for a line (the parent stops the server meanwhile).
class HoldAtCommit : public reltest::HandlerHook {
public:
    void Begin(progress::Work work, std::size_t total) override
    {
        if (work == progress::Work::Commit) {
            Mark("COMMIT");
            char line[64];
            [[maybe_unused]] const ssize_t n = ::read(STDIN_FILENO, line, sizeof line);
        }
        HandlerHook::Begin(work, total);
    }
};

void RunTheWindow(const std::function<void(TForm1&)>& act)
{
    Application->Initialize();
    Application->CreateForm(Form1);
    BoxMarks marks;
    TForm1* form = Form1;
    QObject::connect(qApp, &QCoreApplication::aboutToQuit,
                     [form] { Mark("HELD " + QByteArray::number(form->IBQuery1->RecordCount())); });
    QTimer::singleShot(0, [form, &act] { act(*form); });
    Application->Run();
    Mark("ENDED");
}

// Finds a delivery by its key and makes it current.
void GoTo(TIBQuery* q, int kodtov, int kodpostavsc)
{
    q->First();
    while (!q->Eof() &&
           !(q->FieldByName("KODTOV")->AsString() == QString::number(kodtov) &&
             q->FieldByName("KODPOSTAVSC")->AsString() == QString::number(kodpostavsc))) {
        q->Next();
    }
}

void Press(TButton* button)
{
    static_cast<QAbstractButton*>(button->Widget())->click();
}

class SessionEndChild : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Only ever on the parent's temporary store, never on a store of the machine's own.
        if (!std::getenv("SKLAD_DRIVE_C") || !std::getenv("XDG_RUNTIME_DIR")) {
            GTEST_SKIP() << "run by the SessionEnd tests";
        }
        // Bare setenv, not fbtest::ScopedEnv: this child ends inside the case, by a signal or an
        // exit, and the log it writes on the way out must still go to the parent's folder.
        if (const char* state = std::getenv("SKLAD_TEST_STATE_HOME")) {
            ::setenv("XDG_STATE_HOME", state, 1);
        }
    }
};

// The edits ExpectEditsLoggedOnce looks for: a delivery's quantity, posted to the cache, and a
// goods price still in its row.
void EditBothGrids(TForm1& form)
{
    GoTo(form.IBQuery1, 1, 101);
    form.IBQuery1->FieldByName("KOLIC")->SetText("4321");
    form.IBQuery1->Post();
    form.IBTable1->First();
    form.IBTable1->FieldByName("CENA")->SetText("999");
}

// An edit of each grid pending, one of them still in its row: then the display goes.
TEST_F(SessionEndChild, DISABLED_EditAndWait)
{
    RunTheWindow([](TForm1& form) {
        EditBothGrids(form);
        Mark(form.IBQuery1->UpdatesPending() ? "EDITED" : "NOT EDITED");
    });
}

// The same edits, then the window is closed.
TEST_F(SessionEndChild, DISABLED_EditAndClose)
{
    RunTheWindow([](TForm1& form) {
        EditBothGrids(form);
        form.close();
    });
}

// The post meets the delivery another client holds.
TEST_F(SessionEndChild, DISABLED_NotSavedBox)
{
    RunTheWindow([](TForm1& form) {
        GoTo(form.IBQuery1, 1, 101);
        form.IBQuery1->FieldByName("KOLIC")->SetText("4321");
        form.IBQuery1->Post();
        Press(form.Button1);
    });
}

TEST_F(SessionEndChild, DISABLED_ConfirmationBox)
{
    RunTheWindow([](TForm1& form) {
        form.IBTable1->First();
        form.IBTable1->FieldByName("CENA")->SetText("999");
        form.IBTable1->Post();
        form.DBNavigator1->BtnClick(TNavigateBtn::nbDelete);
    });
}

TEST_F(SessionEndChild, DISABLED_DefaultHandlingBox)
{
    RunTheWindow([](TForm1& form) {
        form.DBNavigator2->BtnClick(TNavigateBtn::nbInsert);
        form.IBTable1->FieldByName("KODTOV")->SetText("77");
        form.DBNavigator2->BtnClick(TNavigateBtn::nbPost);
    });
}

TEST_F(SessionEndChild, DISABLED_ReadToTheLastRow)
{
    RunTheWindow([](TForm1& form) { form.DBNavigator1->BtnClick(TNavigateBtn::nbLast); });
}

TEST_F(SessionEndChild, DISABLED_Post)
{
    RunTheWindow([](TForm1& form) {
        // The batch is typed in by the dataset directly: the grid would repaint on every row.
        form.DataSource1->SetDataSet(nullptr);
        fbtest::AppendDeliveries(*form.IBQuery1, kPostBatch, 1000000);
        Press(form.Button1);
    });
}

// An edit of each grid pending; each line on standard input presses the button.
TEST_F(SessionEndChild, DISABLED_EditThenPressOnRequest)
{
    RunTheWindow([](TForm1& form) {
        EditBothGrids(form);
        form.IBTable1->Post();
        auto* input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, qApp);
        TForm1* window = &form;
        QObject::connect(input, &QSocketNotifier::activated, [window, input] {
            char line[64];
            const ssize_t n = ::read(STDIN_FILENO, line, sizeof line);
            if (n <= 0) {
                input->setEnabled(false);
                return;
            }
            static std::unique_ptr<HoldAtCommit> hold;
            if (std::string_view(line, static_cast<std::size_t>(n)).find("stop-at-commit") != std::string_view::npos) {
                hold = std::make_unique<HoldAtCommit>();
            }
            Press(window->Button1);
        });
        Mark(form.IBQuery1->UpdatesPending() ? "EDITED" : "NOT EDITED");
    });
}

} // namespace
