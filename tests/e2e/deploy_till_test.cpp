// The till's setup as the package installs it (sklad-till-setup, finding sklad-db in PATH)
// against a private Firebird server: settings the store refuses are never written, and the
// right ones are, after which the main window opens the server's store with them.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <memory>

#include "tests/support/FbServer.h"
#include "tests/support/FbTestSupport.h"
#include "tests/support/HeldPort.h"
#include "ui/Unit1.h"

namespace {

const QString kTillSetup = QStringLiteral(SKLAD_BINARY_DIR "/share/sklad-till-setup");

struct SetupRun {
    int exitCode = -1;
    QString output;
};

// The till's setup for one user whose settings live under configHome, with PATH leading to
// the freshly built sklad-db as /usr/bin would on a till.
SetupRun TillSetup(const QString& configHome, const QString& password, const QStringList& args)
{
    QProcessEnvironment env;
    env.insert("PATH", QStringLiteral(SKLAD_BINARY_DIR "/bin:/usr/bin:/bin"));
    env.insert("HOME", configHome);
    env.insert("XDG_CONFIG_HOME", configHome);
    env.insert("SKLAD_PASSWORD", password);
    env.insert("SKLAD_TILL_AS_ROOT", "1");
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setStandardInputFile(QProcess::nullDevice());
    p.start("/bin/sh", QStringList{kTillSetup} + args);
    EXPECT_TRUE(p.waitForFinished(120000));
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromLocal8Bit(p.readAll())};
}

QByteArray Contents(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("missing");
}

} // namespace

TEST(DeployTill, WritesOnlySettingsTheStoreTakes)
{
    ASSERT_TRUE(QFileInfo(kTillSetup).isFile()) << "the build writes " << kTillSetup.toStdString();
    fbtest::FbServer server;
    fbtest::TempDir dir;
    const QString driveC = dir.Path() + "/srv/C";
    const QString password = QString::fromStdString(server.Password());
    const QString port = QString::number(server.Port());
    {
        QDir().mkpath(driveC + "/dbase1");
        QProcess tool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ISC_PASSWORD", password);
        tool.setProcessEnvironment(env);
        tool.setProcessChannelMode(QProcess::MergedChannels);
        tool.start(SKLAD_BINARY_DIR "/bin/sklad-db",
                   {"--demo", "--database", server.Location(driveC + "/dbase1/VARNOSTEL.GDB")});
        ASSERT_TRUE(tool.waitForFinished(120000));
        ASSERT_EQ(tool.exitCode(), 0) << tool.readAll().toStdString();
    }
    fbtest::HeldPort dead;

    // Each wrong setting on its own, for a user with no settings yet and for one whose right
    // settings are already there: nothing written, nothing replaced, and the fault named.
    const QString home = dir.Path() + "/till";
    const QString conf = home + "/sklad/sklad.conf";
    struct Case {
        const char* what;
        QString password;
        QString port;
        QString folder;
        const char* says;
    };
    const Case cases[] = {
        {"wrong password", password + "x", port, driveC, "refused the login: wrong password"},
        {"wrong folder", password, port, dir.Path() + "/elsewhere/C", "no store database in"},
        {"dead port", password, QString::number(dead.Port()), driveC, "no Firebird server answers"},
    };
    for (const bool already : {false, true}) {
        if (already) {
            SetupRun right = TillSetup(home, password, {"--server", "127.0.0.1", "--port", port, "--drive-c", driveC});
            ASSERT_EQ(right.exitCode, 0) << right.output.toStdString();
        }
        const QByteArray before = Contents(conf);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (already ? ", over right settings" : ", no settings yet"));
            SetupRun r =
                TillSetup(home, c.password, {"--server", "127.0.0.1", "--port", c.port, "--drive-c", c.folder});
            EXPECT_EQ(r.exitCode, 1) << r.output.toStdString();
            EXPECT_TRUE(r.output.contains(c.says)) << r.output.toStdString();
            EXPECT_TRUE(r.output.contains("Nothing written")) << r.output.toStdString();
            EXPECT_FALSE(r.output.contains(password)) << "the password is never shown";
            EXPECT_EQ(Contents(conf), before);
            if (!already) {
                EXPECT_FALSE(QFileInfo::exists(home + "/sklad"));
            }
        }
    }

    // The right settings: written, and the closing hint repeats every option that was given.
    QDir(home).removeRecursively();
    SetupRun right = TillSetup(home, password, {"--server", "127.0.0.1", "--port", port, "--drive-c", driveC});
    ASSERT_EQ(right.exitCode, 0) << right.output.toStdString();
    EXPECT_TRUE(right.output.contains("sklad-till-setup --server 127.0.0.1 --port " + port + " --drive-c " + driveC))
        << right.output.toStdString();
    EXPECT_FALSE(right.output.contains(password));
    EXPECT_TRUE(QFileInfo(conf).isFile());

    // The program opens the server's store with them.
    fbtest::ScopedEnv config("XDG_CONFIG_HOME", QFile::encodeName(home));
    fbtest::ScopedEnv noDrive("SKLAD_DRIVE_C", nullptr);
    fbtest::ScopedEnv noPassword("ISC_PASSWORD", nullptr);
    auto till = std::make_unique<TForm1>();
    ASSERT_TRUE(till->IBDatabase1->Connected());
    EXPECT_GT(till->IBQuery1->RecordCount(), 0);
}
