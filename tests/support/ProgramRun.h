#pragma once

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace fbtest {

struct ProgramRun {
    int exitCode = -1; // -1 when it did not end normally
    QProcess::ExitStatus status = QProcess::CrashExit;
    QString output; // stderr, or stdout and stderr when merged
};

// Runs a program that is expected to end by itself (one that fails at start, say) and waits for
// it. One that enters its event loop would never end: it is killed after a minute, and the test
// fails.
inline ProgramRun RunToEnd(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                           QProcess::ProcessChannelMode channels = QProcess::SeparateChannels)
{
    EXPECT_TRUE(QFileInfo::exists(program)) << "build " << program.toStdString() << " first";
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(channels);
    p.start(program, args);
    EXPECT_TRUE(p.waitForStarted(10000));
    const bool finished = p.waitForFinished(60000);
    if (!finished) {
        p.kill();
        p.waitForFinished(5000);
    }
    EXPECT_TRUE(finished) << "the program did not end: it entered its loop";
    const QByteArray output = channels == QProcess::MergedChannels ? p.readAll() : p.readAllStandardError();
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.exitStatus(), QString::fromLocal8Bit(output)};
}

} // namespace fbtest
