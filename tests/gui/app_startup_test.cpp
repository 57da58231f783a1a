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

namespace {

struct Outcome {
    int exitCode;
    QProcess::ExitStatus status;
    QString err;
};

Outcome StartWithUnreachableStore(const QStringList& args)
{
    const QString program = QStringLiteral(SKLAD_BINARY_DIR "/bin/sklad");
    EXPECT_TRUE(QFileInfo::exists(program)) << "build the sklad target first";
    QTemporaryDir dir;   // unique per test process; the drive folder inside it never exists
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("SKLAD_DRIVE_C", dir.filePath("no-such-drive"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    EXPECT_TRUE(p.waitForStarted(10000));
    // A loop that was entered would never end by itself.
    const bool finished = p.waitForFinished(60000);
    if (!finished) {
        p.kill();
        p.waitForFinished();
    }
    EXPECT_TRUE(finished) << "the program did not end: it entered its loop";
    return {p.exitCode(), p.exitStatus(), QString::fromLocal8Bit(p.readAllStandardError())};
}

TEST(AppStartup, UnreachableStoreEndsWithStatusOneAndTheReason)
{
    for (const QStringList& args : {QStringList{}, QStringList{"--help", "-platform", "xcb", "C:\\other.gdb"}}) {
        const Outcome r = StartWithUnreachableStore(args);
        EXPECT_EQ(r.status, QProcess::NormalExit) << r.err.toStdString();
        EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("VARNOSTEL.GDB")) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains("other.gdb")) << r.err.toStdString();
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
