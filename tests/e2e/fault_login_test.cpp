// The program refused at start by the server, run as a process: it ends with status 1 and says
// why, and the password it tried shows nowhere in what it prints or logs, whether it came from
// the environment or from a settings file; a settings file that others can read is refused
// before its password is ever sent.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUuid>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/core/Log.h"
#include "tests/e2e/helpers/ReliabilitySupport.h"
#include "tests/support/ProgramRun.h"

namespace {

// The program with its stdout and stderr as one.
fbtest::ProgramRun StartProgram(const QProcessEnvironment& env)
{
    return fbtest::RunToEnd(QStringLiteral(SKLAD_BINARY_DIR "/bin/sklad"), {}, env, QProcess::MergedChannels);
}

TEST(FaultLogin, RefusedPasswordIsNeverPrintedAndAnOpenSettingsFileIsRefused)
{
    reltest::ServedStore store;
    const QString wrong = "Wr0ng-" + QUuid::createUuid().toString(QUuid::Id128).left(12);
    const QString right = QString::fromStdString(store.server.Password());

    QProcessEnvironment base = QProcessEnvironment::systemEnvironment();
    base.insert("QT_QPA_PLATFORM", "offscreen");
    base.remove("ISC_PASSWORD");

    // From the environment.
    {
        QProcessEnvironment env = base;
        env.insert("ISC_PASSWORD", wrong);
        const fbtest::ProgramRun r = StartProgram(env);
        EXPECT_EQ(r.exitCode, 1) << r.output.toStdString();
        EXPECT_TRUE(r.output.contains("VARNOSTEL.GDB")) << r.output.toStdString();
        EXPECT_FALSE(r.output.contains(wrong)) << r.output.toStdString();
        EXPECT_FALSE(r.output.contains(right)) << r.output.toStdString();
    }
    // From a settings file, which only its owner can read.
    const QString folder = store.config.Path() + "/sklad";
    QDir().mkpath(folder);
    const QString conf = folder + "/sklad.conf";
    for (mode_t mode : {0600, 0644}) {
        SCOPED_TRACE(mode);
        QFile f(conf);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QString("[store]\npassword=%1\n").arg(wrong).toUtf8());
        f.close();
        ASSERT_EQ(::chmod(QFile::encodeName(conf).constData(), mode), 0);
        const fbtest::ProgramRun r = StartProgram(base);
        EXPECT_EQ(r.exitCode, 1) << r.output.toStdString();
        EXPECT_FALSE(r.output.contains(wrong)) << r.output.toStdString();
        if (mode != 0600) {
            EXPECT_TRUE(r.output.contains("sklad.conf")) << r.output.toStdString();
        }
    }
    // The program's log has every refusal, readable by the user alone, and neither password.
    {
        QFile programLog(Log::Path());
        ASSERT_TRUE(programLog.open(QIODevice::ReadOnly)) << Log::Path().toStdString();
        const QByteArray text = programLog.readAll();
        EXPECT_EQ(text.count("Запуск не удался"), 3) << text.toStdString();
        EXPECT_TRUE(text.contains("не принял пароль")) << text.toStdString();
        EXPECT_TRUE(text.contains("335544472")) << text.toStdString();
        EXPECT_FALSE(text.contains(wrong.toUtf8())) << text.toStdString();
        EXPECT_FALSE(text.contains(right.toUtf8())) << text.toStdString();
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(Log::Path()).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    // Nothing of it in the server's log either.
    QFile log(store.server.Folder() + "/server.log");
    if (log.open(QIODevice::ReadOnly)) {
        EXPECT_FALSE(log.readAll().contains(wrong.toUtf8()));
    }
}

} // namespace
