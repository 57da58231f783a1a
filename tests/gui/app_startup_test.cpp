// The program as a process: when the store cannot be reached at start, no window and no loop,
// the failure's text on stderr and exit status 1, whatever arguments it is given.
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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

} // namespace
