// The shop's deployment, step by step as docs/DEPLOY.md gives it, against a private Firebird
// server: the server script creates the store with a login of its own, the till script points
// two tills at it, and both tills post through the main window's own components. Every script
// runs under strace, which shows each command it starts: no password is ever on one.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QUuid>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "platform/db/fb/DatabaseError.h"
#include "platform/db/deployment/DeploymentSettings.h"
#include "tests/support/FbServer.h"
#include "tests/support/FbTestSupport.h"
#include "ui/Unit1.h"

namespace {

struct ScriptRun {
    int exitCode = -1;
    QString output;
};

// The secrets no command line may carry while a script runs: every password of the test.
QStringList g_secrets;

// Runs a script of the source tree under strace, which writes down the arguments of every
// program it and its children start; a secret among them fails the test, with the command.
ScriptRun RunScript(const QString& script, const QStringList& args, const QProcessEnvironment& env)
{
    fbtest::TempDir traceDir;
    const QString trace = traceDir.Path() + "/execve.log";
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setStandardInputFile(QProcess::nullDevice());
    p.start("/usr/bin/strace",
            QStringList{"-f", "-qq", "-e", "trace=execve", "-e", "signal=none", "-s", "65536", "-o", trace, "/bin/sh",
                        QStringLiteral(SKLAD_SOURCE_DIR "/scripts/") + script} +
                args);
    EXPECT_TRUE(p.waitForFinished(180000)) << script.toStdString();
    ScriptRun run{p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromLocal8Bit(p.readAll())};
    QFile log(trace);
    EXPECT_TRUE(log.open(QIODevice::ReadOnly)) << "strace wrote no log: " << run.output.toStdString();
    const QStringList commands = QString::fromLocal8Bit(log.readAll()).split('\n');
    EXPECT_GT(commands.filter("execve(").size(), 1) << "strace saw no command started";
    for (const QString& secret : g_secrets) {
        for (const QString& command : commands) {
            EXPECT_FALSE(command.contains(secret))
                << script.toStdString() << ": a password on a command line: " << command.toStdString();
        }
    }
    return run;
}

// Creates an empty database through the server, as the server's SYSDBA; the password on stdin.
void CreateDatabase(const QString& location, const QString& password)
{
    QProcess isql;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ISC_USER", "SYSDBA");
    env.insert("ISC_PASSWORD", password);
    isql.setProcessEnvironment(env);
    isql.setProcessChannelMode(QProcess::MergedChannels);
    isql.start("/usr/bin/isql-fb", {"-q", "-b"});
    ASSERT_TRUE(isql.waitForStarted(10000));
    isql.write(QString("create database '%1';\ncommit;\n").arg(location).toUtf8());
    isql.closeWriteChannel();
    ASSERT_TRUE(isql.waitForFinished(60000));
    ASSERT_EQ(isql.exitCode(), 0) << isql.readAll().toStdString();
}

// Whether SYSDBA with this password logs into the database at location.
bool LogsIn(const QString& location, const QString& password)
{
    try {
        fbtest::RawConnection c(location, password.toStdString());
        return c.Scalar("select count(*) from RDB$DATABASE").toInt() == 1;
    } catch (const DatabaseError&) {
        return false;
    }
}

// The environment of a process that is not this test: no deployment overrides of ours.
QProcessEnvironment CleanEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"SKLAD_DRIVE_C", "ISC_PASSWORD", "ISC_USER", "SKLAD_PASSWORD", "SKLAD_SYSDBA_PASSWORD",
                             "SKLAD_SYSDBA_OLD_PASSWORD", "SKLAD_STORE_PASSWORD_FILE", "FIREBIRD", "FIREBIRD_LOCK"}) {
        env.remove(name);
    }
    return env;
}

QString ModeOf(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        return "missing";
    }
    return QString::number(st.st_mode & 07777, 8);
}

// One till's window, built the way the program builds it, with the till's own settings file.
std::unique_ptr<TForm1> OpenTill(const QString& configHome)
{
    fbtest::ScopedEnv config("XDG_CONFIG_HOME", QFile::encodeName(configHome));
    return std::make_unique<TForm1>();
}

// Sets KOLIC of the row with the given key in the till's deliveries grid, and posts it with the
// call that "Обновить на сервере" makes.
void PostQuantity(TForm1& till, const QString& kodtov, const QString& kodpostavsc, const QString& kolic)
{
    TIBQuery* q = till.IBQuery1;
    q->First();
    while (
        !q->Eof() &&
        !(q->FieldByName("KODTOV")->AsString() == kodtov && q->FieldByName("KODPOSTAVSC")->AsString() == kodpostavsc)) {
        q->Next();
    }
    ASSERT_FALSE(q->Eof()) << "no delivery " << kodtov.toStdString() << "/" << kodpostavsc.toStdString();
    q->Edit();
    q->FieldByName("KOLIC")->SetText(kolic);
    q->Post();
    till.IBDatabase1->ApplyUpdates({till.IBQuery1, till.IBTable1});
}

QString QuantityOnTill(TForm1& till, const QString& kodtov, const QString& kodpostavsc)
{
    TIBQuery* q = till.IBQuery1;
    q->Close();
    q->Open();
    for (q->First(); !q->Eof(); q->Next()) {
        if (q->FieldByName("KODTOV")->AsString() == kodtov &&
            q->FieldByName("KODPOSTAVSC")->AsString() == kodpostavsc) {
            return q->FieldByName("KOLIC")->AsString();
        }
    }
    return "missing";
}

} // namespace

TEST(DeployServer, ServerScriptThenTwoTillsPostToIt)
{
    fbtest::FbServer server;
    fbtest::TempDir dir;
    const QString driveC = dir.Path() + "/srv/C";
    const QString store = driveC + "/dbase1/VARNOSTEL.GDB";
    // A password with what the settings reader treats specially: a leading @, commas,
    // semicolons, percent and equals signs.
    const QString password = "@Sk,l;a=d%" + QUuid::createUuid().toString(QUuid::Id128).left(10);
    const QString oldPassword = QString::fromStdString(server.Password());
    const QString storePasswordFile = dir.Path() + "/store.password";
    g_secrets = {password, oldPassword};

    // The setup works on the private server's own settings (databases.conf) and makes the
    // store's first login with that server's embedded engine, as it does with Debian's.
    QProcessEnvironment env = CleanEnvironment();
    env.insert("FIREBIRD", server.Folder() + "/root");
    env.insert("FIREBIRD_LOCK", server.Folder() + "/root/lock");
    env.insert("SKLAD_SYSDBA_OLD_PASSWORD", oldPassword);
    env.insert("SKLAD_SYSDBA_PASSWORD", password);
    env.insert("SKLAD_SYSDBA_FILE", "");
    env.insert("SKLAD_STORE_PASSWORD_FILE", storePasswordFile);
    const QString tool = QStringLiteral(SKLAD_BINARY_DIR "/bin/sklad-db");
    if (QFileInfo(tool).isExecutable()) {
        env.insert("SKLAD_DB_TOOL", tool);
    }
    const QStringList serverArgs = {"--no-install",
                                    "--no-config",
                                    "--no-nightly",
                                    "--owner",
                                    "",
                                    "--host",
                                    "127.0.0.1",
                                    "--port",
                                    QString::number(server.Port()),
                                    "--data-dir",
                                    driveC,
                                    "--demo"};

    // 1. The server: the store created with a login of its own, its password never printed.
    const QString other = dir.Path() + "/other.fdb";
    CreateDatabase(server.Location(other), oldPassword);
    ScriptRun setup = RunScript("shop-server-setup.sh", serverArgs, env);
    ASSERT_EQ(setup.exitCode, 0) << setup.output.toStdString();
    EXPECT_FALSE(setup.output.contains(password));
    EXPECT_FALSE(setup.output.contains(oldPassword));
    {
        fbtest::RawConnection c(server.Location(store), password.toStdString());
        EXPECT_GT(c.Scalar("select count(*) from PRODUCTION").toInt(), 0);
        EXPECT_EQ(c.Scalar("select trim(RDB$CHARACTER_SET_NAME) from RDB$DATABASE").toString(), "WIN1251");
        c.Execute("insert into TOVARY (KODTOV, TOVAR, CENA) values (9999, 'Метка', 1)");
    }
    EXPECT_EQ(ModeOf(storePasswordFile), "600");

    // What the till's password opens: the store, and neither the server's security database nor
    // another database on the server, which the server's own SYSDBA, left as it was, still opens.
    const QString security = server.Folder() + "/root/security3.fdb";
    struct Login {
        QString location;
        QString password;
        bool opens;
    };
    const Login logins[] = {
        {server.Location(store), password, true},       {server.Location(security), password, false},
        {server.Location(other), password, false},      {server.Location(store), oldPassword, false},
        {server.Location(security), oldPassword, true}, {server.Location(other), oldPassword, true},
    };
    for (const Login& l : logins) {
        EXPECT_EQ(LogsIn(l.location, l.password), l.opens)
            << l.location.toStdString()
            << (l.password == password ? " with the till's password" : " with the server's");
    }

    // Setting up again leaves the store as it is; with another password, the store's changes
    // (through the server, with the one kept for the job) and the old one no longer opens it.
    ScriptRun again = RunScript("shop-server-setup.sh", serverArgs, env);
    ASSERT_EQ(again.exitCode, 0) << again.output.toStdString();
    EXPECT_TRUE(again.output.contains("password is the one given: left as it is")) << again.output.toStdString();
    EXPECT_EQ(fbtest::RawConnection(server.Location(store), password.toStdString())
                  .Scalar("select count(*) from TOVARY where KODTOV = 9999")
                  .toInt(),
              1);
    const QString changed = "Ch@nged" + QUuid::createUuid().toString(QUuid::Id128).left(10);
    g_secrets << changed;
    env.insert("SKLAD_SYSDBA_PASSWORD", changed);
    ScriptRun change = RunScript("shop-server-setup.sh", serverArgs, env);
    ASSERT_EQ(change.exitCode, 0) << change.output.toStdString();
    EXPECT_TRUE(LogsIn(server.Location(store), changed));
    EXPECT_FALSE(LogsIn(server.Location(store), password));
    EXPECT_FALSE(LogsIn(server.Location(other), changed));
    env.insert("SKLAD_SYSDBA_PASSWORD", password);
    ScriptRun back = RunScript("shop-server-setup.sh", serverArgs, env);
    ASSERT_EQ(back.exitCode, 0) << back.output.toStdString();
    EXPECT_TRUE(LogsIn(server.Location(store), password));

    // The nightly job, as the setup installs it, on its own settings: a backup, then a sweep,
    // the password unseen; --status tells where the backup went. A refused login is a failure
    // that --status shows, with the last good backup.
    const QString backups = dir.Path() + "/backups/sklad";
    const QString jobConf = dir.Path() + "/nightly.conf";
    const QString sysdbaFile = dir.Path() + "/SYSDBA.password";
    auto writeFile = [](const QString& path, const QString& text) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text.toUtf8());
    };
    writeFile(jobConf,
              "store=" + server.Location(store) + "\nbackup_dir=" + backups + "\nkeep=2" +
                  "\nstatus_file=" + dir.Path() + "/state/nightly.status\nsysdba_file=" + sysdbaFile + "\n");
    writeFile(sysdbaFile, "ISC_USER=sysdba\nISC_PASSWORD=\"" + password + "\"\n");
    // Older backups: all but the newest one of them go, to keep two.
    QDir().mkpath(backups);
    for (const char* old :
         {"VARNOSTEL-20200101-000003.fbk", "VARNOSTEL-20200101-000001.fbk", "VARNOSTEL-20200101-000002.fbk"}) {
        writeFile(backups + "/" + old, "old");
    }
    ScriptRun nightly = RunScript("shop-nightly.sh", {"--config", jobConf}, env);
    ASSERT_EQ(nightly.exitCode, 0) << nightly.output.toStdString();
    EXPECT_FALSE(nightly.output.contains(password));
    QFileInfoList written = QDir(backups).entryInfoList(QDir::Files, QDir::Name | QDir::Reversed);
    ASSERT_EQ(written.size(), 2);
    EXPECT_EQ(written[1].fileName(), "VARNOSTEL-20200101-000003.fbk");
    QFile::remove(written[1].filePath());
    written.removeLast();
    EXPECT_TRUE(written[0].fileName().endsWith(".fbk")) << written[0].fileName().toStdString();
    EXPECT_GT(written[0].size(), 0);
    EXPECT_EQ(ModeOf(backups), "700");
    ScriptRun status = RunScript("shop-nightly.sh", {"--config", jobConf, "--status"}, env);
    EXPECT_EQ(status.exitCode, 0) << status.output.toStdString();
    EXPECT_TRUE(status.output.contains(": succeeded")) << status.output.toStdString();
    EXPECT_TRUE(status.output.contains("last backup: " + written[0].filePath())) << status.output.toStdString();
    // Its lines are kept beside its status, for a server with no system log to read them in.
    EXPECT_TRUE(
        status.output.contains("info: backup of " + server.Location(store) + " written to " + written[0].filePath()))
        << status.output.toStdString();

    writeFile(sysdbaFile, "ISC_PASSWORD=wrong" + password + "\n");
    ScriptRun refusedJob = RunScript("shop-nightly.sh", {"--config", jobConf}, env);
    EXPECT_NE(refusedJob.exitCode, 0);
    EXPECT_TRUE(refusedJob.output.contains("FAILED")) << refusedJob.output.toStdString();
    EXPECT_EQ(QDir(backups).entryInfoList(QDir::Files).size(), 1) << "no half-written backup left";
    status = RunScript("shop-nightly.sh", {"--config", jobConf, "--status"}, env);
    EXPECT_EQ(status.exitCode, 1) << status.output.toStdString();
    EXPECT_TRUE(status.output.contains(": failed")) << status.output.toStdString();
    EXPECT_TRUE(status.output.contains("password")) << status.output.toStdString();
    EXPECT_TRUE(status.output.contains("err: backup of " + server.Location(store) + " FAILED"))
        << status.output.toStdString();
    EXPECT_TRUE(status.output.contains("last good backup: ") && status.output.contains(written[0].filePath()))
        << status.output.toStdString();

    // A password the settings files could not carry is refused before anything changes.
    env.insert("SKLAD_SYSDBA_PASSWORD", "with blank$");
    ScriptRun refused = RunScript("shop-server-setup.sh", serverArgs, env);
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_NO_THROW(fbtest::RawConnection(server.Location(store), password.toStdString()));

    // 2. Two tills, each with its own settings file, readable by its owner alone.
    QString tills[2];
    for (int i = 0; i < 2; ++i) {
        const QString home = dir.Path() + QString("/till%1").arg(i);
        QDir().mkpath(home);
        tills[i] = home + "/.config";
        QProcessEnvironment tillEnv = CleanEnvironment();
        tillEnv.insert("HOME", home);
        tillEnv.insert("XDG_CONFIG_HOME", tills[i]);
        tillEnv.insert("SKLAD_PASSWORD", password);
        tillEnv.insert("SKLAD_TILL_AS_ROOT", "1");
        tillEnv.insert("SKLAD_DB_TOOL", tool);
        ScriptRun till = RunScript(
            "till-setup.sh", {"--server", "127.0.0.1", "--port", QString::number(server.Port()), "--drive-c", driveC},
            tillEnv);
        ASSERT_EQ(till.exitCode, 0) << till.output.toStdString();
        EXPECT_FALSE(till.output.contains(password));
        EXPECT_EQ(ModeOf(tills[i] + "/sklad/sklad.conf"), "600");
        EXPECT_EQ(ModeOf(tills[i] + "/sklad"), "700");
        EXPECT_TRUE(QDir(tills[i] + "/sklad").entryList(QDir::Hidden | QDir::Files).contains("sklad.conf"));
        EXPECT_EQ(QDir(tills[i] + "/sklad").entryList(QDir::Hidden | QDir::Files).size(), 1) << "no leftovers";
    }

    // What the data layer reads from a till's file: the server's store and the password as given.
    fbtest::ScopedEnv noDrive("SKLAD_DRIVE_C", nullptr);
    fbtest::ScopedEnv noPassword("ISC_PASSWORD", nullptr);
    {
        fbtest::ScopedEnv config("XDG_CONFIG_HOME", QFile::encodeName(tills[0]));
        EXPECT_EQ(deployment::MapDatabaseName(fbtest::kStoreName), server.Location(store));
        ASSERT_TRUE(deployment::Password().has_value());
        EXPECT_EQ(*deployment::Password(), password.toStdString());
    }

    // 3. Both tills open the window on the server and post; each sees what the other posted.
    std::unique_ptr<TForm1> tillA = OpenTill(tills[0]);
    std::unique_ptr<TForm1> tillB = OpenTill(tills[1]);
    ASSERT_TRUE(tillA->IBDatabase1->Connected());
    ASSERT_TRUE(tillB->IBDatabase1->Connected());
    ASSERT_GE(tillA->IBQuery1->RecordCount(), 2);

    tillA->IBQuery1->First();
    const QString keyA[2] = {tillA->IBQuery1->FieldByName("KODTOV")->AsString(),
                             tillA->IBQuery1->FieldByName("KODPOSTAVSC")->AsString()};
    tillA->IBQuery1->Next();
    const QString keyB[2] = {tillA->IBQuery1->FieldByName("KODTOV")->AsString(),
                             tillA->IBQuery1->FieldByName("KODPOSTAVSC")->AsString()};

    PostQuantity(*tillA, keyA[0], keyA[1], "4321");
    PostQuantity(*tillB, keyB[0], keyB[1], "1234");
    EXPECT_EQ(QuantityOnTill(*tillB, keyA[0], keyA[1]), "4321");
    EXPECT_EQ(QuantityOnTill(*tillA, keyB[0], keyB[1]), "1234");

    // Durable on the server, seen from outside both tills.
    fbtest::RawConnection check(server.Location(store), password.toStdString());
    EXPECT_EQ(check.Scalar("select KOLIC from PRODUCTION where KODTOV = ? and KODPOSTAVSC = ?", {keyA[0], keyA[1]})
                  .toString(),
              "4321");
    EXPECT_EQ(check.Scalar("select KOLIC from PRODUCTION where KODTOV = ? and KODPOSTAVSC = ?", {keyB[0], keyB[1]})
                  .toString(),
              "1234");
}
