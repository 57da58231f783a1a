// The shop server from its package alone, on this machine's own Firebird service (Debian's
// firebird3.0-server), as an administrator sets it up: the sklad-server package built from this
// tree and installed, its sklad-server-setup run from a fresh store folder under a parent chain
// that does not exist yet, on a port of its own, under umask 077, and run again without a
// restart of the server; the store's own login, which opens no other database; then the
// packaged nightly job run exactly as its cron entry runs it, its backup restored with gbak and
// compared row by row, and a failed run seen in its exit status, the system log and --status;
// last the purge, which leaves the store and its backups and nothing of the job. Everything the
// package and the setup changed is put back afterwards. Needs root; one run at a time per machine.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QUuid>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/db/fb/DatabaseError.h"
#include "tests/e2e/helpers/StoreContents.h"
#include "tests/support/FbTestSupport.h"
#include "tests/support/HeldPort.h"

namespace {

const QString kSetup = QStringLiteral("/usr/sbin/sklad-server-setup");
const QString kJob = QStringLiteral("/usr/sbin/sklad-nightly");
const QString kState = QStringLiteral(SKLAD_SOURCE_DIR "/tests/e2e/deploy_system_state.sh");
const char* const kLock = "/run/lock/sklad-deploy-system-firebird.lock";
// Where the machine's state is saved while the test runs; found again after a run that died.
const QString kSaved = QStringLiteral("/var/tmp/sklad-deploy-system-state");
const QString kCronFile = QStringLiteral("/etc/cron.d/sklad-nightly");

struct ShellRun {
    int exitCode = -1;
    QString output;
};

ShellRun Sh(const QStringList& args, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setStandardInputFile(QProcess::nullDevice());
    p.setWorkingDirectory("/root");
    p.start("/bin/sh", args);
    EXPECT_TRUE(p.waitForFinished(300000)) << args.join(' ').toStdString();
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromLocal8Bit(p.readAll())};
}

// Holds the machine-wide lock, saves the state the setup changes, and puts it back when done.
class SystemState {
public:
    SystemState()
    {
        m_lock = ::open(kLock, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_lock < 0 || ::flock(m_lock, LOCK_EX) != 0) {
            ADD_FAILURE() << "cannot take " << kLock;
            return;
        }
        if (QFileInfo::exists(kSaved + "/saved.tar")) {
            ShellRun healed = Sh({kState, "restore", kSaved});
            EXPECT_EQ(healed.exitCode, 0) << "putting back what a run that died left: " << healed.output.toStdString();
        }
        QDir(kSaved).removeRecursively();
        ShellRun saved = Sh({kState, "save", kSaved});
        m_saved = saved.exitCode == 0;
        EXPECT_TRUE(m_saved) << saved.output.toStdString();
    }
    ~SystemState()
    {
        if (m_saved) {
            ShellRun restored = Sh({kState, "restore", kSaved});
            EXPECT_EQ(restored.exitCode, 0) << restored.output.toStdString();
        }
        if (m_lock >= 0) {
            ::close(m_lock);
        }
    }
    SystemState(const SystemState&) = delete;
    SystemState& operator=(const SystemState&) = delete;
    bool Saved() const { return m_saved; }

private:
    int m_lock = -1;
    bool m_saved = false;
};

// The system log's socket, made by this test when nothing else provides one: what the job
// sends to the log can then be read here. Absent when a syslog daemon owns /dev/log.
class LogCatcher {
public:
    LogCatcher()
    {
        if (QFileInfo::exists("/dev/log")) {
            return;
        }
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, "/dev/log");
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ADD_FAILURE() << "cannot make /dev/log";
            Close();
            return;
        }
        m_made = true;
    }
    ~LogCatcher() { Close(); }
    LogCatcher(const LogCatcher&) = delete;
    LogCatcher& operator=(const LogCatcher&) = delete;
    bool Catching() const { return m_made; }
    // Every message that has arrived so far.
    QStringList Messages()
    {
        QStringList all;
        char buf[4096];
        for (;;) {
            const ssize_t n = ::recv(m_fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0) {
                break;
            }
            all << QString::fromLocal8Bit(buf, static_cast<int>(n));
        }
        return all;
    }

private:
    void Close()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
        if (m_made) {
            ::unlink("/dev/log");
            m_made = false;
        }
    }
    int m_fd = -1;
    bool m_made = false;
};

QString OwnerAndMode(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        return "missing";
    }
    const passwd* pw = ::getpwuid(st.st_uid);
    const group* gr = ::getgrgid(st.st_gid);
    return QString("%1:%2 %3")
        .arg(pw ? pw->pw_name : "?", gr ? gr->gr_name : "?")
        .arg(st.st_mode & 07777, 4, 8, QChar('0'));
}

QByteArray Bytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("missing");
}

// The command of the job's line in a cron.d file (minute hour day month weekday user command).
QString CronCommand(const QString& file)
{
    for (const QString& line : QString::fromUtf8(Bytes(file)).split('\n')) {
        const QString t = line.trimmed();
        if (t.isEmpty() || t.startsWith('#') || QRegularExpression("^[A-Z_]+=").match(t).hasMatch()) {
            continue;
        }
        const QStringList f = t.split(QRegularExpression("\\s+"));
        if (f.size() >= 7 && f[5] == "root") {
            return f.mid(6).join(' ');
        }
    }
    return {};
}

// cron's own environment for a job of root's: nothing of this test's.
QProcessEnvironment CronEnvironment()
{
    QProcessEnvironment env;
    env.insert("SHELL", "/bin/sh");
    env.insert("PATH", "/usr/bin:/bin");
    env.insert("HOME", "/root");
    env.insert("LOGNAME", "root");
    return env;
}

} // namespace

TEST(DeployShopServer, FromNothingOnTheSystemServiceThenTheNightlyJobAsScheduled)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root: it sets up this machine's own Firebird service and puts it back";
    }
    if (!QFileInfo("/usr/sbin/fbguard").isExecutable() || !QFileInfo("/etc/firebird/3.0/firebird.conf").isFile()) {
        GTEST_SKIP() << "Debian's firebird3.0-server is not installed";
    }
    if (QFileInfo::exists("/run/systemd/system")) {
        GTEST_SKIP() << "systemd runs here: this test drives the cron schedule and the init script";
    }
    if (Sh({"-c", "dpkg-query -W -f='${Status}' sklad-server 2>/dev/null | grep -q 'ok installed'"}).exitCode == 0) {
        GTEST_SKIP() << "the sklad-server package is installed on this machine: this test installs and purges its own";
    }
    SystemState state;
    ASSERT_TRUE(state.Saved());

    // The package, as the build makes it, installed with its dependencies already there.
    fbtest::TempDir packages;
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("SKLAD_PACKAGE_MAINTAINER", "Package Test <package-test@example.org>");
        ShellRun made = Sh({"-c", "exec \"$0\" -G DEB --config \"$1\" -B \"$2\"", SKLAD_CPACK,
                            SKLAD_BINARY_DIR "/CPackConfig.cmake", packages.Path()},
                           env);
        ASSERT_EQ(made.exitCode, 0) << made.output.toStdString();
        const QStringList debs = QDir(packages.Path()).entryList({"sklad-server_*.deb"}, QDir::Files);
        ASSERT_EQ(debs.size(), 1) << made.output.toStdString();
        ShellRun installed =
            Sh({"-c", "DEBIAN_FRONTEND=noninteractive exec dpkg -i \"$0\"", packages.Path() + "/" + debs[0]});
        ASSERT_EQ(installed.exitCode, 0) << installed.output.toStdString();
    }

    // A fresh parent chain: a private folder (0700, as mktemp makes it) with nothing under it.
    const QByteArray made = QFile::encodeName(QDir::tempPath() + "/sklad-shop-XXXXXX");
    std::string tmpl = made.toStdString();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    const QString top = QString::fromStdString(tmpl);
    struct Cleanup {
        QString dir;
        ~Cleanup() { QDir(dir).removeRecursively(); }
    } cleanup{top};
    const QString driveC = top + "/srv/shop/C";
    const QString store = driveC + "/dbase1/VARNOSTEL.GDB";
    const QString backups = top + "/backups/sklad";
    const QString password = "Sh0p" + QUuid::createUuid().toString(QUuid::Id128).left(12);

    QProcessEnvironment env;
    env.insert("PATH", "/usr/sbin:/usr/bin:/sbin:/bin");
    env.insert("HOME", "/root");
    env.insert("SKLAD_SYSDBA_PASSWORD", password);
    fbtest::HeldPort freePort;
    const QString port = QString::number(freePort.Port());
    freePort.Release();
    const QStringList args = {"--no-install", "--listen", "127.0.0.1",    "--port", port,
                              "--data-dir",   driveC,     "--backup-dir", backups,  "--demo"};
    auto setup = [&](const QStringList& a) {
        return Sh(QStringList{"-c", "umask 077; exec \"$0\" \"$@\"", kSetup} + a, env);
    };
    const QByteArray conf = Bytes("/etc/firebird/3.0/firebird.conf");
    const QByteArray serverPassword = Bytes("/etc/firebird/3.0/SYSDBA.password");

    // Refused before anything changes: a parent the server's user cannot reach, a port taken.
    {
        ShellRun r = setup(args);
        EXPECT_EQ(r.exitCode, 1) << r.output.toStdString();
        EXPECT_TRUE(r.output.contains("firebird cannot reach " + top)) << r.output.toStdString();
    }
    ASSERT_EQ(::chmod(QFile::encodeName(top).constData(), 0711), 0);
    {
        fbtest::HeldPort taken(true);
        QStringList other = args;
        other[other.indexOf("--port") + 1] = QString::number(taken.Port());
        ShellRun r = setup(other);
        EXPECT_EQ(r.exitCode, 1) << r.output.toStdString();
        EXPECT_TRUE(r.output.contains(QString("port %1 is taken").arg(taken.Port()))) << r.output.toStdString();
    }
    EXPECT_EQ(Bytes("/etc/firebird/3.0/firebird.conf"), conf);
    EXPECT_TRUE(QDir(top).isEmpty());
    EXPECT_FALSE(QFileInfo::exists("/etc/sklad/nightly.conf"));

    // The setup: every folder it made belongs to the server's user and is closed to others.
    ShellRun first = setup(args);
    ASSERT_EQ(first.exitCode, 0) << first.output.toStdString();
    EXPECT_TRUE(first.output.contains("(its settings changed: restarted)")) << first.output.toStdString();
    EXPECT_EQ(Bytes("/etc/firebird/3.0/SYSDBA.password"), serverPassword) << "the server's own SYSDBA is not changed";
    EXPECT_FALSE(first.output.contains(password));
    EXPECT_TRUE(first.output.contains("sklad-till-setup --server 127.0.0.1 --port " + port + " --drive-c " + driveC))
        << first.output.toStdString();
    for (const QString& dir : {top + "/srv", top + "/srv/shop", driveC, driveC + "/dbase1"}) {
        EXPECT_EQ(OwnerAndMode(dir), "firebird:firebird 0770") << dir.toStdString();
    }
    EXPECT_EQ(OwnerAndMode(store).left(17), "firebird:firebird");
    EXPECT_EQ(OwnerAndMode(backups), "root:root 0700");
    const QString location = "127.0.0.1/" + port + ":" + store;
    {
        fbtest::RawConnection c(location, password.toStdString());
        EXPECT_GT(c.Scalar("select count(*) from PRODUCTION").toInt(), 0);
        c.Execute("insert into TOVARY (KODTOV, TOVAR, CENA) values (9999, 'Метка', 1)");
    }

    // The store's password opens no other database on this server; the server's own SYSDBA,
    // Debian's, opens that one and not the store.
    const QString serverPw =
        Sh({"-c", "set -a; . /etc/firebird/3.0/SYSDBA.password; printf %s \"$ISC_PASSWORD\""}).output;
    ASSERT_FALSE(serverPw.isEmpty());
    const QString other = "127.0.0.1/" + port + ":" + driveC + "/other.fdb";
    {
        QProcessEnvironment login = CronEnvironment();
        login.insert("ISC_USER", "SYSDBA");
        login.insert("ISC_PASSWORD", serverPw);
        ShellRun created =
            Sh({"-c", "printf \"create database '%s';\\ncommit;\\n\" \"$0\" | isql-fb -q -b", other}, login);
        ASSERT_EQ(created.exitCode, 0) << created.output.toStdString();
        EXPECT_THROW(fbtest::RawConnection(other, password.toStdString()), DatabaseError);
        EXPECT_THROW(fbtest::RawConnection(location, serverPw.toStdString()), DatabaseError);
        EXPECT_EQ(
            fbtest::RawConnection(other, serverPw.toStdString()).Scalar("select count(*) from RDB$DATABASE").toInt(),
            1);
        EXPECT_TRUE(QFile::remove(driveC + "/other.fdb"));
    }

    // Again over the existing setup: the store as it was, and the server not restarted (its
    // process the same), since its settings are as the first run left them.
    auto listener = [&] {
        return Sh({"-c", "ss -Hltnp \"sport = :$0\" | grep -o 'pid=[0-9]*' | sort -u", port}).output;
    };
    const QString pidBefore = listener();
    ASSERT_TRUE(pidBefore.startsWith("pid=")) << "nothing listens on port " << port.toStdString();
    ShellRun again = setup(args);
    ASSERT_EQ(again.exitCode, 0) << again.output.toStdString();
    EXPECT_TRUE(again.output.contains("exists: left as it is")) << again.output.toStdString();
    EXPECT_TRUE(again.output.contains("(its settings as they were: not restarted)")) << again.output.toStdString();
    EXPECT_EQ(listener().toStdString(), pidBefore.toStdString());
    EXPECT_EQ(fbtest::RawConnection(location, password.toStdString())
                  .Scalar("select count(*) from TOVARY where KODTOV = 9999")
                  .toInt(),
              1);

    // Scheduled: a cron.d entry cron accepts (root's, not writable by others), and cron runs.
    EXPECT_EQ(OwnerAndMode(kCronFile), "root:root 0644");
    const QString command = CronCommand(kCronFile);
    ASSERT_FALSE(command.isEmpty()) << Bytes(kCronFile).toStdString();
    EXPECT_EQ(Sh({"-c", "pidof /usr/sbin/cron"}).exitCode, 0) << "cron does not run";

    // The job exactly as cron runs it; its backup restores to the same rows.
    for (const QFileInfo& f : QDir(backups).entryInfoList({"*.fbk"}, QDir::Files)) {
        QFile::remove(f.filePath()); // the setup's own first runs
    }
    ShellRun nightly = Sh({"-c", command}, CronEnvironment());
    ASSERT_EQ(nightly.exitCode, 0) << nightly.output.toStdString();
    const QFileInfoList written = QDir(backups).entryInfoList({"*.fbk"}, QDir::Files);
    ASSERT_EQ(written.size(), 1);
    ShellRun status = Sh({"-c", kJob + " --status"}, CronEnvironment());
    EXPECT_EQ(status.exitCode, 0) << status.output.toStdString();
    EXPECT_TRUE(status.output.contains(": succeeded")) << status.output.toStdString();
    EXPECT_TRUE(status.output.contains("last backup: " + written[0].filePath())) << status.output.toStdString();

    // Restored as the administrator does, as the server's SYSDBA into a new file of the store's
    // folder, and looked at before it replaces anything.
    const QString restored = driveC + "/restored.gdb";
    QProcessEnvironment login;
    login.insert("PATH", "/usr/bin:/bin");
    login.insert("ISC_USER", "SYSDBA");
    login.insert("ISC_PASSWORD", serverPw);
    ShellRun restore =
        Sh({"-c", "exec gbak -c \"$0\" \"$1\"", written[0].filePath(), "127.0.0.1/" + port + ":" + restored}, login);
    ASSERT_EQ(restore.exitCode, 0) << restore.output.toStdString();
    const QList<QVariantList> rows = e2e::StoreContents(location, password.toStdString());
    EXPECT_EQ(e2e::StoreContents("127.0.0.1/" + port + ":" + restored, serverPw.toStdString()), rows);
    EXPECT_GT(e2e::TableCount(rows, "TOVARY"), 1);

    // A failed run: the server stopped. Non-zero, in the system log, and --status says so.
    ASSERT_EQ(Sh({"-c", "service firebird3.0 stop >/dev/null"}).exitCode, 0);
    LogCatcher log;
    ShellRun failed = Sh({"-c", command}, CronEnvironment());
    EXPECT_NE(failed.exitCode, 0) << failed.output.toStdString();
    if (log.Catching()) {
        const QStringList messages = log.Messages().filter("sklad-nightly");
        ASSERT_EQ(messages.size(), 1) << messages.join('\n').toStdString();
        EXPECT_TRUE(messages[0].contains("FAILED")) << messages[0].toStdString();
        EXPECT_TRUE(messages[0].startsWith("<11>")) << "user.err: " << messages[0].toStdString();
    } else {
        std::printf("note: /dev/log belongs to a running syslog; the log line is not checked here\n");
    }
    status = Sh({"-c", kJob + " --status"}, CronEnvironment());
    EXPECT_EQ(status.exitCode, 1) << status.output.toStdString();
    EXPECT_TRUE(status.output.contains(": failed")) << status.output.toStdString();
    EXPECT_TRUE(status.output.contains("last good backup: ") && status.output.contains(written[0].filePath()))
        << status.output.toStdString();

    // The restored file put in place while the server is stopped: it carries the store's login,
    // and the tills' password opens it.
    ASSERT_EQ(
        ::rename(QFile::encodeName(store).constData(), QFile::encodeName(driveC + "/dbase1/VARNOSTEL.old").constData()),
        0);
    ASSERT_EQ(::rename(QFile::encodeName(restored).constData(), QFile::encodeName(store).constData()), 0);
    ASSERT_EQ(Sh({"-c", "service firebird3.0 start >/dev/null"}).exitCode, 0);
    EXPECT_EQ(e2e::StoreContents(location, password.toStdString()), rows);

    // The purge: nothing of the job is left, nor anything that would run it; the store and its
    // backups stay.
    ShellRun purged = Sh({"-c", "DEBIAN_FRONTEND=noninteractive exec dpkg --purge sklad-server"});
    ASSERT_EQ(purged.exitCode, 0) << purged.output.toStdString();
    EXPECT_TRUE(purged.output.contains("the store and its backups are kept")) << purged.output.toStdString();
    for (const char* gone : {"/etc/sklad", "/var/lib/sklad", "/etc/cron.d/sklad-nightly", "/usr/sbin/sklad-nightly",
                             "/usr/sbin/sklad-server-setup", "/lib/systemd/system/sklad-nightly.timer",
                             "/usr/local/sbin/sklad-nightly", "/etc/systemd/system/sklad-nightly.timer"}) {
        EXPECT_FALSE(QFileInfo::exists(gone)) << gone << " is left after the purge";
    }
    EXPECT_TRUE(QFileInfo::exists(store));
    EXPECT_TRUE(QFileInfo::exists(written[0].filePath()));
    EXPECT_EQ(fbtest::RawConnection(location, password.toStdString())
                  .Scalar("select count(*) from TOVARY where KODTOV = 9999")
                  .toInt(),
              1);
}
