// The program as a process: when the store cannot be reached at start, no window and no loop,
// the failure's text on stderr and exit status 1, whatever arguments it is given.
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

#include "tests/support/FbTestSupport.h"
#include "tests/support/ProgramRun.h"

namespace {

fbtest::ProgramRun StartWithUnreachableStore(const QStringList& args)
{
    QTemporaryDir dir; // unique per test process; the drive folder inside it never exists
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("SKLAD_DRIVE_C", dir.filePath("no-such-drive"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    return fbtest::RunToEnd(QStringLiteral(SKLAD_BINARY_DIR "/bin/sklad"), args, env);
}

TEST(AppStartup, UnreachableStoreEndsWithStatusOneAndTheReason)
{
    for (const QStringList& args : {QStringList{}, QStringList{"--help", "-platform", "xcb", "C:\\other.gdb"}}) {
        const fbtest::ProgramRun r = StartWithUnreachableStore(args);
        EXPECT_EQ(r.status, QProcess::NormalExit) << r.output.toStdString();
        EXPECT_EQ(r.exitCode, 1) << r.output.toStdString();
        EXPECT_TRUE(r.output.contains("VARNOSTEL.GDB")) << r.output.toStdString();
        EXPECT_FALSE(r.output.contains("other.gdb")) << r.output.toStdString();
    }
}

// Started where there is no display (a console, an ssh session without forwarding, a display
// that is gone): one line that says so and status 1, not Qt's abort; nothing is made on the way,
// no settings, log, store, engine folder or lock folder.
TEST(AppStartup, NoDisplayEndsWithStatusOneAndOneLine)
{
    struct Case {
        const char* what;
        const char* platform; // QT_QPA_PLATFORM, or nullptr for none
    };
    for (const Case c : {Case{"nothing set", nullptr}, Case{"X asked for", "xcb"}}) {
        SCOPED_TRACE(c.what);
        fbtest::TempDir home;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "SKLAD_DRIVE_C", "ISC_PASSWORD"}) {
            env.remove(name);
        }
        if (c.platform) {
            env.insert("QT_QPA_PLATFORM", c.platform);
        }
        for (const char* name :
             {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "TMPDIR"}) {
            env.insert(name, home.Path() + "/" + name);
        }
        env.insert("FIREBIRD_LOCK", home.Path() + "/lock");
        const fbtest::ProgramRun r = fbtest::RunToEnd(QStringLiteral(SKLAD_BINARY_DIR "/bin/sklad"), {}, env);
        EXPECT_EQ(r.status, QProcess::NormalExit) << r.output.toStdString();
        EXPECT_EQ(r.exitCode, 1) << r.output.toStdString();
        EXPECT_EQ(r.output.toStdString(),
                  "sklad: не найден дисплей, окно программы показать негде; "
                  "запустите программу в графическом сеансе (задайте DISPLAY)\n");
        EXPECT_TRUE(QDir(home.Path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
            << "made: "
            << QDir(home.Path())
                   .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                   .join(' ')
                   .toStdString();
    }
}

// A session that ends sends SIGTERM (or SIGHUP): the program ends its run as if the window had
// been closed, with status 0, instead of leaving the Firebird client to tear its engine down
// under the open window.
TEST(AppStartup, TerminationSignalEndsTheRunNormally)
{
    fbtest::StoreDatabase store;
    for (int sig : {SIGTERM, SIGHUP}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("SKLAD_REPORT_READY", "1");
        QProcess p;
        p.setProcessEnvironment(env);
        p.setReadChannel(QProcess::StandardError);
        p.start(QStringLiteral(SKLAD_BINARY_DIR "/bin/sklad"), {});
        ASSERT_TRUE(p.waitForStarted(10000));
        // Running: it says so once its loop has started (the bound only ends a stuck start).
        QByteArray err;
        const QDeadlineTimer stuck(120000);
        while (!err.contains("sklad: ready\n") && p.state() != QProcess::NotRunning && !stuck.hasExpired()) {
            p.waitForReadyRead(static_cast<int>(stuck.remainingTime()));
            err += p.readAllStandardError();
        }
        ASSERT_TRUE(err.contains("sklad: ready\n")) << err.toStdString();
        ASSERT_EQ(p.state(), QProcess::Running);
        ::kill(static_cast<pid_t>(p.processId()), sig);
        const bool finished = p.waitForFinished(20000);
        if (!finished) {
            p.kill();
            p.waitForFinished();
        }
        ASSERT_TRUE(finished) << "signal " << sig << " did not end the run";
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 0) << (err + p.readAllStandardError()).toStdString();
    }
    // The store is whole afterwards: another attachment opens it.
    fbtest::RawConnection raw(store.Path());
    EXPECT_GT(raw.Scalar("select count(*) from TOVARY").toInt(), 0);
}

} // namespace
