// The embedded engine's root and lock folders against what another user on the machine may have
// put in their place, or may swap once they are checked. Another user is uid 65534 (nobody),
// present on every Debian system: the cases that need one chown to it, or act as it, which only
// root may do; run by another user they skip.

#include "platform/db/fb/DatabaseError.h"
#include "platform/db/deployment/DeploymentSettings.h"
#include "platform/db/connection/TIBDatabase.h"
#include "platform/db/connection/TIBTransaction.h"
#include "platform/db/fb/Attachment.h"
#include "platform/db/fb/FirebirdRoot.h"
#include "platform/db/fb/TrustedFolder.h"
#include "tests/support/FbTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

// Paths in the failures as text.
void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

constexpr uid_t kOtherUser = 65534;
const std::string kConf = "ServerMode = SuperClassic\n";

std::string local(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

// Gives path (and everything in it) to the other user, links themselves included.
void GiveAway(const QString& path)
{
    namespace fs = std::filesystem;
    ASSERT_EQ(::lchown(QFile::encodeName(path).constData(), kOtherUser, kOtherUser), 0) << path.toStdString();
    if (fs::is_directory(fs::symlink_status(local(path)))) {
        for (const auto& entry : fs::recursive_directory_iterator(local(path))) {
            ASSERT_EQ(::lchown(entry.path().c_str(), kOtherUser, kOtherUser), 0) << entry.path();
        }
    }
}

void Write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(bytes);
}

uid_t Owner(const QString& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st.st_uid;
}

ino_t Inode(const QString& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st.st_ino;
}

// Runs what as the other user, in a child process of its own; its exit status. Only system
// calls in what: the child is a copy of a process with threads.
int AsOtherUser(const std::function<int()>& what)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) {
            ::_exit(126);
        }
        ::_exit(what());
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

class EngineRoot : public ::testing::Test {
protected:
    QString Base() const { return m_dir.Path() + "/base"; }
    QString Root() const { return Base() + "/firebird-root"; }
    QString Temp() const { return m_dir.Path() + "/tmp"; }

    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(Temp()));
        ASSERT_EQ(::mkdir(QFile::encodeName(Base()).constData(), 0700), 0);
    }

    // A root as the program makes it, at path.
    void MakeRoot(const QString& path)
    {
        ASSERT_EQ(::mkdir(QFile::encodeName(path).constData(), 0700), 0);
        fb::FillPrivateRoot(local(path), kConf);
    }

    // The root chosen for Base() must be a sound one of this user's: made as the program makes
    // it, and never a folder or a file another user had a hand in.
    QString Choose()
    {
        const QString root = deployment::ChooseEngineRoot({Base()}, Temp());
        Expect(root);
        return root;
    }

    static void Expect(const QString& root)
    {
        QFile conf(root + "/firebird.conf");
        EXPECT_TRUE(conf.open(QIODevice::ReadOnly));
        const QByteArray text = conf.readAll();
        EXPECT_TRUE(text.contains("ServerMode = SuperClassic"));
        EXPECT_EQ(fb::PrivateRootProblem(local(root), text.toStdString()), "");
        for (const char* entry : {"", "/firebird.conf", "/intl", "/intl/libfbintl.so", "/plugins"}) {
            EXPECT_EQ(Owner(root + entry), ::geteuid()) << entry;
        }
    }

    fbtest::TempDir m_dir;
};

TEST_F(EngineRoot, OneOfTheUsersOwnIsKeptAndOneNotAsMadeIsMadeAgain)
{
    // The first run makes it; the next finds it as made and leaves it, down to its inode.
    EXPECT_EQ(Choose(), Root());
    const ino_t inode = Inode(Root());
    EXPECT_EQ(Choose(), Root());
    EXPECT_EQ(Inode(Root()), inode) << "a sound root was made again";

    QFile made(Root() + "/firebird.conf");
    ASSERT_TRUE(made.open(QIODevice::ReadOnly));
    const std::string conf = made.readAll().toStdString();

    const QString elsewhere = m_dir.Path() + "/plugins";
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    struct Case {
        const char* what;
        std::function<void()> spoil;
    };
    const Case cases[] = {
        {"a character-set library of someone's own",
         [&] {
             Write(Root() + "/intl/libfbintl.so",
                   "\x7f"
                   "ELF not the installed one");
         }},
        {"firebird.conf with other settings", [&] { Write(Root() + "/firebird.conf", "ServerMode = Super\n"); }},
        {"plugins leading elsewhere",
         [&] {
             QFile::remove(Root() + "/plugins");
             QFile::link(elsewhere, Root() + "/plugins");
         }},
        {"plugins a folder of its own",
         [&] {
             QFile::remove(Root() + "/plugins");
             QDir().mkpath(Root() + "/plugins");
         }},
        {"an entry the program never puts there", [&] { Write(Root() + "/databases.conf", "store = /elsewhere\n"); }},
        {"open to others", [&] { ::chmod(QFile::encodeName(Root()).constData(), 0755); }},
        {"intl writable by others", [&] { ::chmod(QFile::encodeName(Root() + "/intl").constData(), 0777); }},
        {"a link to a root elsewhere",
         [&] {
             QDir(Root()).removeRecursively();
             MakeRoot(m_dir.Path() + "/other-root");
             QFile::link(m_dir.Path() + "/other-root", Root());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.spoil();
        EXPECT_NE(fb::PrivateRootProblem(local(Root()), conf), "") << "the check missed it";
        EXPECT_EQ(Choose(), Root());
        EXPECT_TRUE(QFileInfo(Root()).isDir() && !QFileInfo(Root()).isSymLink());
        EXPECT_TRUE(QFileInfo(m_dir.Path() + "/other-root").exists() ||
                    std::string(c.what).find("link to") == std::string::npos)
            << "only the link goes, not what it leads to";
    }
}

TEST_F(EngineRoot, AFolderOthersMayWriteIsNotUsedAndAFreshOneIsMade)
{
    ASSERT_EQ(::chmod(QFile::encodeName(Base()).constData(), 0777), 0);
    const QString root = Choose();
    EXPECT_FALSE(root.startsWith(Base())) << root.toStdString();
    EXPECT_TRUE(root.startsWith(Temp() + QStringLiteral("/sklad-%1-").arg(::geteuid()))) << root.toStdString();
    const QFileInfo fresh(QFileInfo(root).path());
    EXPECT_EQ(fresh.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther), 0);

    // A folder that others may only read is closed and used.
    ASSERT_EQ(::chmod(QFile::encodeName(Base()).constData(), 0755), 0);
    EXPECT_EQ(Choose(), Root());
    EXPECT_EQ(QFileInfo(Base()).permissions() & (QFile::ReadOther | QFile::ExeOther), 0);
}

TEST_F(EngineRoot, WhatAnotherUserPreparedIsNeverUsed)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "not root: another user's folders cannot be made here";
    }
    // The other user's root, complete and as the program would make it, with their own
    // character-set library.
    auto plant = [&](const QString& root) {
        MakeRoot(root);
        Write(root + "/intl/libfbintl.so",
              "\x7f"
              "ELF the other user's code");
        GiveAway(root);
    };
    struct Case {
        const char* what;
        std::function<void()> prepare;
        bool freshFolder; // the base cannot be used at all
    };
    const Case cases[] = {
        {"their root in the user's folder", [&] { plant(Root()); }, false},
        {"the base folder theirs, holding their root",
         [&] {
             plant(Root());
             GiveAway(Base());
         },
         true},
        {"the base a link of theirs to a folder of theirs",
         [&] {
             QDir(Base()).removeRecursively();
             const QString theirs = m_dir.Path() + "/theirs";
             ASSERT_EQ(::mkdir(QFile::encodeName(theirs).constData(), 0700), 0);
             plant(theirs + "/firebird-root");
             GiveAway(theirs);
             ASSERT_TRUE(QFile::link(theirs, Base()));
             GiveAway(Base());
         },
         true},
        {"a folder above the base a link of theirs",
         [&] {
             QDir(Base()).removeRecursively();
             const QString theirs = m_dir.Path() + "/theirs-above";
             ASSERT_EQ(::mkdir(QFile::encodeName(theirs).constData(), 0755), 0);
             ASSERT_EQ(::mkdir(QFile::encodeName(theirs + "/base").constData(), 0700), 0);
             ASSERT_TRUE(QFile::link(theirs, m_dir.Path() + "/above"));
             GiveAway(m_dir.Path() + "/above");
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(m_dir.Path()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(Temp()));
        ASSERT_EQ(::mkdir(QFile::encodeName(Base()).constData(), 0700), 0);
        c.prepare();
        const QString base =
            std::string(c.what).find("above") != std::string::npos ? m_dir.Path() + "/above/base" : Base();
        const QString root = deployment::ChooseEngineRoot({base}, Temp());
        EXPECT_EQ(root.startsWith(Temp()), c.freshFolder) << root.toStdString();
        Expect(root);
        QFile lib(root + "/intl/libfbintl.so");
        ASSERT_TRUE(lib.open(QIODevice::ReadOnly));
        EXPECT_FALSE(lib.readAll().contains("other user")) << "their library would be loaded";
    }
}

// The engine opens its root's files by path, after the check: a root is used only where nobody
// else can rename or replace anything on the way to it.
TEST_F(EngineRoot, ARootOnAWayAnotherUserCanChangeIsNotUsed)
{
    struct Case {
        const char* what;
        mode_t parentMode;
        bool otherUsers; // the parent is the other user's
        bool used;
    };
    const Case cases[] = {
        {"a parent everybody may write into", 0777, false, false},
        {"a parent its group may write into", 0770, false, false},
        {"a parent everybody may write into, with the sticky bit", 01777, false, true},
        {"a parent of another user's, closed to others", 0755, true, false},
        {"a parent of another user's, with the sticky bit", 01777, true, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.otherUsers && ::geteuid() != 0) {
            std::printf("skipped \"%s\": not root, another user's folder cannot be made here\n", c.what);
            continue;
        }
        const QString parent = m_dir.Path() + QStringLiteral("/case%1").arg(++n);
        const QString base = parent + "/base";
        ASSERT_EQ(::mkdir(QFile::encodeName(parent).constData(), 0700), 0);
        ASSERT_EQ(::mkdir(QFile::encodeName(base).constData(), 0700), 0);
        if (c.otherUsers) {
            ASSERT_EQ(::chown(QFile::encodeName(parent).constData(), kOtherUser, kOtherUser), 0);
        }
        ASSERT_EQ(::chmod(QFile::encodeName(parent).constData(), c.parentMode), 0);
        const QString root = deployment::ChooseEngineRoot({base}, Temp());
        Expect(root);
        EXPECT_EQ(root == base + "/firebird-root", c.used) << root.toStdString();
        EXPECT_EQ(root.startsWith(Temp() + "/"), !c.used) << root.toStdString();
        EXPECT_EQ(fb::TrustedFolder(local(base)).Valid(), c.used);
    }

    // A link of the user's own on the way is walked: what decides is where it leads.
    const QString open = m_dir.Path() + "/open";
    ASSERT_TRUE(QDir().mkpath(open + "/real/base"));
    ASSERT_TRUE(QDir().mkpath(m_dir.Path() + "/closed/real/base"));
    ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0777), 0);
    ASSERT_TRUE(QFile::link("open/real", m_dir.Path() + "/through-open"));
    ASSERT_TRUE(QFile::link(m_dir.Path() + "/closed/real", m_dir.Path() + "/through-closed"));
    ASSERT_TRUE(QFile::link("../../closed/real/base", open + "/real/base/back"));
    const fb::TrustedFolder throughOpen(local(m_dir.Path() + "/through-open/base"));
    EXPECT_FALSE(throughOpen.Valid());
    EXPECT_NE(throughOpen.Problem().find(local(open)), std::string::npos) << throughOpen.Problem();
    EXPECT_TRUE(fb::TrustedFolder(local(m_dir.Path() + "/through-closed/base")).Valid());
    // ".." after a link is the parent of where the link led, as the kernel takes it.
    EXPECT_FALSE(fb::TrustedFolder(local(m_dir.Path() + "/through-open/base/back")).Valid());
    EXPECT_TRUE(fb::TrustedFolder(local(m_dir.Path() + "/through-closed/base/../base")).Valid());
    EXPECT_EQ(deployment::ChooseEngineRoot({m_dir.Path() + "/through-closed/base"}, Temp()),
              m_dir.Path() + "/through-closed/base/firebird-root");
}

// The swap of the point between the check and the engine's first read, made by another user at
// a stop of the program's setup: a runtime folder in a folder that user may write into is
// swapped for one of theirs holding a root as the program would make it, with their own
// character-set library. The engine, reading its root by path, must still find the checked one,
// and every folder on the way to the root must be beyond that user's reach.
TEST_F(EngineRoot, AnotherUsersSwapAfterTheCheckDoesNotReachTheEngine)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "not root: cannot act as another user here";
    }
    // The other user must reach the shared folder to swap what is in it.
    ASSERT_EQ(::chmod(QFile::encodeName(m_dir.Path()).constData(), 0755), 0);
    const QString shared = m_dir.Path() + "/shared"; // root's, but everybody may write into it
    const QString runtime = shared + "/run";
    const QString planted = shared + "/planted";
    ASSERT_EQ(::mkdir(QFile::encodeName(shared).constData(), 0777), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 0777), 0);
    ASSERT_EQ(::mkdir(QFile::encodeName(runtime).constData(), 0700), 0);
    ASSERT_TRUE(QDir().mkpath(planted + "/sklad"));
    MakeRoot(planted + "/sklad/firebird-root");
    Write(planted + "/sklad/firebird-root/intl/libfbintl.so",
          "\x7f"
          "ELF the other user's code");
    GiveAway(planted);
    ASSERT_TRUE(QDir().mkpath(m_dir.Path() + "/home"));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", m_dir.Path() + "/home");
    env.insert("XDG_RUNTIME_DIR", runtime);
    env.insert("TMPDIR", Temp());
    env.insert("FIREBIRD_LOCK", m_dir.Path() + "/lock");
    env.remove("FIREBIRD");
    env.insert("SKLAD_TEST_ENGINE_STOP", "1");
    env.insert("SKLAD_ROOT_COPY", "1");
    QProcess copy;
    copy.setProcessEnvironment(env);
    copy.setReadChannel(QProcess::StandardError);
    copy.start(QCoreApplication::applicationFilePath(),
               {"--gtest_filter=EngineRootCopy.DISABLED_TellTheRoot", "--gtest_also_run_disabled_tests"});
    QByteArray said;
    while (!said.contains("sklad-test: engine ready\n") && copy.waitForReadyRead(60000)) {
        said += copy.readAllStandardError();
    }
    ASSERT_TRUE(said.contains("sklad-test: engine ready\n")) << said.toStdString();

    const std::string from = local(runtime);
    const std::string aside = local(shared + "/run-old");
    const std::string theirs = local(planted);
    ASSERT_EQ(AsOtherUser([&] {
                  return ::rename(from.c_str(), aside.c_str()) == 0 && ::rename(theirs.c_str(), from.c_str()) == 0 ? 0
                                                                                                                   : 1;
              }),
              0)
        << "the other user could not swap the runtime folder: the case shows nothing";

    copy.write("go\n");
    ASSERT_TRUE(copy.waitForFinished(60000));
    const QByteArray out = copy.readAllStandardOutput();
    EXPECT_EQ(copy.exitCode(), 0) << out.toStdString() << said.toStdString()
                                  << copy.readAllStandardError().toStdString();
    EXPECT_TRUE(out.contains("LIB installed")) << "the engine would load the other user's library\n"
                                               << out.toStdString();
    const qsizetype at = out.indexOf("ROOT ");
    ASSERT_GE(at, 0) << out.toStdString();
    const QString root = QString::fromUtf8(out.mid(at + 5).split('\n').first().split(' ').first());
    EXPECT_FALSE(root.startsWith(shared)) << root.toStdString();

    // Every folder from the root up to / is out of the other user's reach.
    std::vector<std::string> way;
    for (QString at = root; at != "/"; at = QFileInfo(at).path()) {
        way.push_back(local(at));
    }
    for (const std::string& folder : way) {
        const std::string moved = folder + "-theirs";
        EXPECT_NE(AsOtherUser([&] { return ::rename(folder.c_str(), moved.c_str()) == 0 ? 0 : 1; }), 0)
            << "the other user moved " << folder;
    }
}

TEST_F(EngineRoot, ALockFolderNotTheUsersAloneIsRefused)
{
    const QString lock = m_dir.Path() + "/lock";
    deployment::CheckLockFolder(lock); // made when missing
    EXPECT_EQ(QFileInfo(lock).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::WriteGroup), 0);
    EXPECT_EQ(Owner(lock), ::geteuid());

    auto refused = [&](const QString& path) {
        try {
            deployment::CheckLockFolder(path);
            return std::string();
        } catch (const EnvironmentError& e) {
            EXPECT_NE(std::string(e.what()).find(local(path)), std::string::npos) << e.what();
            return std::string(e.what());
        }
    };
    ASSERT_EQ(::chmod(QFile::encodeName(lock).constData(), 0777), 0);
    EXPECT_NE(refused(lock), "") << "others may write into it";
    ASSERT_EQ(::chmod(QFile::encodeName(lock).constData(), 0700), 0);
    ASSERT_TRUE(QFile::link(lock, m_dir.Path() + "/lock-link"));
    EXPECT_NE(refused(m_dir.Path() + "/lock-link"), "") << "a link";

    if (::geteuid() != 0) {
        GTEST_SKIP() << "not root: another user's lock folder cannot be made here";
    }
    GiveAway(lock);
    EXPECT_NE(refused(lock), "") << "another user's";
}

// The choice of the lock folder, as copies of one user make it: base is the cache folder of the
// account, runtimes are the runtime folders of sessions. A copy is a registration held open.
class LockFolder : public ::testing::Test {
protected:
    struct Copy {
        int registration = -1;
        QString lock;
        ~Copy()
        {
            if (registration >= 0) {
                ::close(registration);
            }
        }
    };

    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(Base()));
        ASSERT_EQ(::mkdir(QFile::encodeName(Runs()).constData(), 0700), 0);
        for (int i = 1; i <= 2; ++i) {
            ASSERT_EQ(::mkdir(QFile::encodeName(Runtime(i)).constData(), 0700), 0);
        }
    }
    QString Base() const { return m_dir.Path() + "/home/.cache/sklad"; }
    QString Runs() const { return m_dir.Path() + "/runs"; }
    QString Runtime(int i) const { return Runs() + QStringLiteral("/run%1").arg(i); }
    static QString LockIn(const QString& runtime) { return runtime + "/sklad/firebird-lock"; }
    // Where an earlier version keeps its locks.
    QString Earlier() const { return m_dir.Path() + "/earlier-lock"; }

    // The folder a copy started in a session with runtime takes, or the refusal's text.
    std::unique_ptr<Copy> Start(const QString& runtime, const QString& base = {})
    {
        auto copy = std::make_unique<Copy>();
        try {
            copy->lock =
                deployment::ChooseLockFolder(runtime, base.isEmpty() ? Base() : base, Earlier(), copy->registration);
            EXPECT_GE(copy->registration, 0);
            EXPECT_EQ(deployment::FolderProblem(copy->lock), "") << copy->lock.toStdString();
        } catch (const EnvironmentError& e) {
            copy->lock = QStringLiteral("refused: ") + QString::fromStdString(e.what());
        }
        return copy;
    }

    fbtest::TempDir m_dir;
};

// Sessions with and without a runtime folder, in either order: while a copy runs, every copy
// started takes its folder, whatever its own session; once none runs, the next one chooses for
// its session.
TEST_F(LockFolder, CopiesOfOneUserShareOneWhateverTheirSession)
{
    struct Case {
        const char* what;
        QString first; // the runtime folder of the first copy's session; empty: none
        QStringList then;
        QString lock;
    };
    const Case cases[] = {
        {"a session with a runtime folder first", Runtime(1), {QString(), Runtime(2), Runtime(1)}, LockIn(Runtime(1))},
        {"a session without one first", QString(), {Runtime(1), QString()}, Base() + "/firebird-lock"},
        {"a runtime folder of another session first", Runtime(2), {Runtime(1), QString()}, LockIn(Runtime(2))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::unique_ptr<Copy>> running;
        running.push_back(Start(c.first));
        EXPECT_EQ(running.back()->lock, c.lock);
        for (const QString& runtime : c.then) {
            running.push_back(Start(runtime));
            EXPECT_EQ(running.back()->lock, c.lock) << "runtime " << runtime.toStdString();
        }
        // The first copy ends; the others still run there.
        running.erase(running.begin());
        EXPECT_EQ(Start(Runtime(1))->lock, c.lock);
    }
    // None runs any more: the next copy chooses for its own session.
    EXPECT_EQ(Start(Runtime(2))->lock, LockIn(Runtime(2)));
    EXPECT_EQ(Start(QString())->lock, Base() + "/firebird-lock");
}

// A runtime folder that is not the user's alone is passed over for one of the account's own;
// what another user put there is left as it is.
TEST_F(LockFolder, ARuntimeFolderThatIsNotTheUsersAloneIsPassedOver)
{
    const QString runtime = Runtime(1);
    struct Case {
        const char* what;
        std::function<void()> spoil;
        bool asRoot;
    };
    const Case cases[] = {
        {"others may look into it", [&] { ::chmod(QFile::encodeName(runtime).constData(), 0755); }, false},
        {"others may write into it, with the sticky bit",
         [&] { ::chmod(QFile::encodeName(runtime).constData(), 01777); }, false},
        {"its parent others may write into", [&] { ::chmod(QFile::encodeName(Runs()).constData(), 0777); }, false},
        {"a file",
         [&] {
             QDir(runtime).removeRecursively();
             Write(runtime, "not a folder");
         },
         false},
        {"another user's", [&] { GiveAway(runtime); }, true},
        {"its sklad folder planted by another user",
         [&] {
             ASSERT_EQ(::mkdir(QFile::encodeName(runtime + "/sklad").constData(), 0777), 0);
             ASSERT_EQ(::mkdir(QFile::encodeName(LockIn(runtime)).constData(), 0777), 0);
             GiveAway(runtime + "/sklad");
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.asRoot && ::geteuid() != 0) {
            std::printf("skipped \"%s\": not root, another user's folder cannot be made here\n", c.what);
            continue;
        }
        ::chmod(QFile::encodeName(Runs()).constData(), 0700);
        QFile::remove(runtime);
        QDir(runtime).removeRecursively();
        ASSERT_EQ(::mkdir(QFile::encodeName(runtime).constData(), 0700), 0);
        c.spoil();
        const auto copy = Start(runtime);
        EXPECT_EQ(copy->lock, Base() + "/firebird-lock");
    }
    // Unset, relative: the same.
    EXPECT_EQ(Start(QString())->lock, Base() + "/firebird-lock");
    EXPECT_EQ(Start("run1")->lock, Base() + "/firebird-lock");
}

// Where no folder can be used the refusal names the folder, why, and what to do.
TEST_F(LockFolder, WhereNoneCanBeUsedTheRefusalSaysWhatToDo)
{
    struct Case {
        const char* what;
        std::function<void()> spoil;
        bool asRoot;
    };
    const QString home = m_dir.Path() + "/home";
    const Case cases[] = {
        {"the account's folder others may write into", [&] { ::chmod(QFile::encodeName(Base()).constData(), 0777); },
         false},
        {"a folder above it others may write into", [&] { ::chmod(QFile::encodeName(home).constData(), 0777); }, false},
        {"the account's folder planted by another user", [&] { GiveAway(Base()); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.asRoot && ::geteuid() != 0) {
            std::printf("skipped \"%s\": not root, another user's folder cannot be made here\n", c.what);
            continue;
        }
        QDir(home).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(Base()));
        c.spoil();
        const QString text = Start(Runtime(1))->lock;
        EXPECT_TRUE(text.startsWith("refused: ")) << text.toStdString();
        for (const QString& named : {Base(), QStringLiteral("Что делать"), QStringLiteral("FIREBIRD_LOCK")}) {
            EXPECT_TRUE(text.contains(named)) << text.toStdString();
        }
        EXPECT_FALSE(QFileInfo::exists(LockIn(Runtime(1)))) << "a folder was chosen all the same";
    }

    // The folder of the copies that run is gone (their session ended): a copy started now must
    // not make a new one, whose lock table the running copies would not see.
    QDir(home).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(Base()));
    const auto running = Start(Runtime(1));
    ASSERT_EQ(running->lock, LockIn(Runtime(1)));
    QDir(Runtime(1) + "/sklad").removeRecursively();
    const QString text = Start(QString())->lock;
    EXPECT_TRUE(text.startsWith("refused: ") && text.contains(LockIn(Runtime(1))) &&
                text.contains("закройте все копии"))
        << text.toStdString();
    EXPECT_FALSE(QFileInfo::exists(LockIn(Runtime(1))));
}

// A copy of an earlier version still runs on its fixed lock folder (the program was updated
// under it): a copy started now works in that folder as long as the earlier one's engine does,
// and chooses afresh once it is gone. The earlier copy is this executable with FIREBIRD_LOCK set,
// which takes no part in the choice, holding a store open.
TEST_F(LockFolder, AnEarlierVersionsEngineAtWorkKeepsItsFolder)
{
    ASSERT_EQ(::mkdir(QFile::encodeName(Earlier()).constData(), 0700), 0);
    EXPECT_EQ(Start(Runtime(1))->lock, LockIn(Runtime(1))) << "no engine works there yet";

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("FIREBIRD");
    env.insert("FIREBIRD_LOCK", Earlier());
    env.insert("SKLAD_EARLIER_CHILD", "1");
    QProcess earlier;
    earlier.setProcessEnvironment(env);
    earlier.start(QCoreApplication::applicationFilePath(),
                  {"--gtest_filter=LockFolder.DISABLED_EarlierCopy", "--gtest_also_run_disabled_tests"});
    QByteArray out;
    while (!out.contains("attached\n") && earlier.waitForReadyRead(60000)) {
        out += earlier.readAllStandardOutput();
    }
    ASSERT_TRUE(out.contains("attached\n")) << out.toStdString() << earlier.readAllStandardError().toStdString();
    {
        const auto copy = Start(Runtime(2));
        EXPECT_EQ(copy->lock, Earlier());
        EXPECT_EQ(Start(QString())->lock, Earlier()) << "a copy joining the one that took it";
    }
    earlier.write("go\n");
    ASSERT_TRUE(earlier.waitForFinished(60000));
    EXPECT_EQ(earlier.exitCode(), 0) << earlier.readAll().toStdString();
    EXPECT_EQ(Start(Runtime(2))->lock, LockIn(Runtime(2))) << "the earlier engine is gone";
}

TEST_F(LockFolder, DISABLED_EarlierCopy)
{
    if (!std::getenv("SKLAD_EARLIER_CHILD")) {
        GTEST_SKIP() << "run by AnEarlierVersionsEngineAtWorkKeepsItsFolder";
    }
    fbtest::StoreDatabase store;
    TIBDatabase db;
    TIBTransaction tr;
    fbtest::Configure(db, tr);
    db.Open();
    std::printf("attached\n");
    std::fflush(stdout);
    char line[16];
    (void)!std::fgets(line, sizeof line, stdin);
    db.Close();
}

// The program as it starts: a folder another user made where the lock folder used to be, in a
// /tmp of the child's own (a mount namespace), does not keep it from opening its store.
TEST(LockFolderStart, AFolderAnotherUserMadeAtTheOldPlaceDoesNotStopTheStart)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "not root: another user's folder cannot be made here";
    }
    if (QProcess::execute("unshare", {"--mount", "true"}) != 0) {
        GTEST_SKIP()
            << "no mount namespace here (unshare --mount fails): the machine's own /tmp is not ours to plant in";
    }
    const QString old = QStringLiteral("/tmp/sklad-firebird-lock-%1").arg(::geteuid());
    if (QString::fromLocal8Bit(std::getenv("FIREBIRD_LOCK")) == old) {
        GTEST_SKIP() << "an engine of an earlier version works in " << old.toStdString()
                     << " on this machine, so the copies of this user keep their locks there";
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("FIREBIRD");
    env.remove("FIREBIRD_LOCK");
    env.remove("TMPDIR");
    env.insert("SKLAD_LOCK_CHILD", "1");
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The binary is run through a descriptor opened before the mount: it may itself live under the
    // /tmp that the child's own hides.
    child.start("unshare",
                {"--mount", "sh", "-c",
                 "exec 3<\"$0\" && mount -t tmpfs tmpfs /tmp && mkdir -m 0700 " + old + " && chown 65534:65534 " + old +
                     " && exec /proc/self/fd/3 --gtest_filter=LockFolderStart.DISABLED_Child "
                     "--gtest_also_run_disabled_tests",
                 QCoreApplication::applicationFilePath()});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QString output = QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
    EXPECT_TRUE(output.contains("LOCK " + QString::fromLocal8Bit(std::getenv("FIREBIRD_LOCK")) + "\n"))
        << "the child keeps its locks apart from this process's\n"
        << output.toStdString();
}

TEST(LockFolderStart, DISABLED_Child)
{
    if (!std::getenv("SKLAD_LOCK_CHILD")) {
        GTEST_SKIP() << "run by AFolderAnotherUserMadeAtTheOldPlaceDoesNotStopTheStart";
    }
    struct stat st {};
    ASSERT_EQ(
        ::lstat(QFile::encodeName(QStringLiteral("/tmp/sklad-firebird-lock-%1").arg(::geteuid())).constData(), &st), 0);
    ASSERT_EQ(st.st_uid, kOtherUser) << "not the planted folder";
    // An empty database made here, in the child's own /tmp: the store's script may sit in a
    // source tree under the /tmp that the child's mount hides.
    fbtest::TempDir dir;
    const QString path = dir.Path() + "/C/dbase1/VARNOSTEL.GDB";
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    fb::DpbOptions options;
    options.pageSize = 8192;
    fb::Attachment::Create(local(path), fb::MakeDpb(options), "LockFolderStart").Detach();
    const fbtest::ScopedEnv drive("SKLAD_DRIVE_C", QFile::encodeName(dir.Path() + "/C"));
    TIBDatabase db;
    TIBTransaction tr;
    fbtest::Configure(db, tr);
    db.Open();
    tr.StartTransaction();
    EXPECT_EQ(fbtest::Query(db, tr, "select count(*) from RDB$DATABASE").size(), 1);
    tr.Commit();
    db.Close();
    std::printf("LOCK %s\n", std::getenv("FIREBIRD_LOCK"));
}

// Copies of the program started at once by one user, on a fresh home and on one whose root an
// earlier Firebird left (a message file that is no longer the installed one). Each copy runs the
// engine's setup as the program's start does; the setup tells where it is and stops when it has
// a fresh root ready to put in place. The copies are let on one at a time, and only once none of
// them is running: a copy waiting for its turn is not. So every copy that decides the root must
// be made gets there before any of them puts one in place, the interleaving that makes a copy
// take away the root another has just put there and started with.
TEST_F(EngineRoot, CopiesStartedAtOnceAllStartOnOneRootMadeOnce)
{
    constexpr int kCopies = 16;
    const char* const kCases[] = {"fresh home", "a root an earlier Firebird left"};
    for (const char* what : kCases) {
        SCOPED_TRACE(what);
        fbtest::TempDir dir;
        const QString home = dir.Path() + "/home";
        const QString base = home + "/.cache/sklad";
        const QString root = base + "/firebird-root";
        ASSERT_TRUE(QDir().mkpath(dir.Path() + "/tmp"));
        ASSERT_TRUE(QDir().mkpath(base));
        if (std::string(what) != "fresh home") {
            ASSERT_EQ(::mkdir(QFile::encodeName(root).constData(), 0700), 0);
            fb::FillPrivateRoot(local(root),
                                "# Written by sklad for its embedded engine: several copies of the program\n"
                                "# share one store file, so the engine runs as SuperClassic.\n"
                                "ServerMode = SuperClassic\n");
            ::chmod(QFile::encodeName(root + "/firebird.msg").constData(), 0600);
            Write(root + "/firebird.msg", "the message file of an earlier Firebird");
        }

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home);
        env.remove("XDG_RUNTIME_DIR");
        env.remove("FIREBIRD");
        env.insert("TMPDIR", dir.Path() + "/tmp");
        env.insert("FIREBIRD_LOCK", dir.Path() + "/lock");
        env.insert("SKLAD_TEST_ROOT_STOPS", "1");
        env.insert("SKLAD_ROOT_COPY", "1");

        enum State { Running, Waiting, Stopped, Ended };
        struct Copy {
            std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
            State state = Running;
            QByteArray err;
            QByteArray said; // the rest of its stderr
        };
        std::vector<Copy> copies(kCopies);
        int stops = 0;
        QEventLoop loop;
        auto next = [&] {
            bool running = false;
            bool ended = true;
            Copy* stopped = nullptr;
            for (Copy& c : copies) {
                running = running || c.state == Running;
                ended = ended && c.state == Ended;
                if (c.state == Stopped && !stopped) {
                    stopped = &c;
                }
            }
            if (ended) {
                loop.quit();
            } else if (!running && stopped) {
                stopped->state = Running;
                stopped->process->write("go\n");
                ++stops;
            }
        };
        for (Copy& c : copies) {
            QProcess* p = c.process.get();
            p->setProcessEnvironment(env);
            QObject::connect(p, &QProcess::readyReadStandardError, [&c, p, &next] {
                c.err += p->readAllStandardError();
                while (c.err.contains('\n')) {
                    const qsizetype end = c.err.indexOf('\n');
                    const QByteArray line = c.err.left(end);
                    c.err.remove(0, end + 1);
                    if (line == "sklad-test: root busy") {
                        c.state = Waiting;
                    } else if (line == "sklad-test: root replace") {
                        c.state = Stopped;
                    } else {
                        c.said += line + '\n';
                    }
                }
                next();
            });
            QObject::connect(p, &QProcess::finished, [&c, &next] {
                c.state = Ended;
                next();
            });
        }
        for (Copy& c : copies) {
            c.process->start(QCoreApplication::applicationFilePath(),
                             {"--gtest_filter=EngineRootCopy.DISABLED_TellTheRoot", "--gtest_also_run_disabled_tests"});
        }
        // A copy that hangs fails the test instead of holding the run.
        QTimer::singleShot(300000, &loop, [&] {
            ADD_FAILURE() << "the copies had not ended after 300 s";
            loop.quit();
        });
        loop.exec();

        const ino_t inode = Inode(root);
        for (Copy& c : copies) {
            c.process->waitForFinished(10000);
            c.said += c.err + c.process->readAllStandardError();
            const QByteArray out = c.process->readAllStandardOutput();
            EXPECT_EQ(c.process->exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(c.process->exitCode(), 0) << out.toStdString() << c.said.toStdString();
            // ROOT <path> <inode>: the root the copy started with is the one there now.
            const qsizetype at = out.indexOf("ROOT ");
            ASSERT_GE(at, 0) << out.toStdString();
            const QList<QByteArray> told = out.mid(at).split('\n').first().split(' ');
            ASSERT_EQ(told.size(), 3) << out.toStdString();
            EXPECT_EQ(QString::fromUtf8(told[1]), root);
            EXPECT_EQ(told[2].toULongLong(), static_cast<unsigned long long>(inode))
                << "the root this copy started with was taken away";
        }
        EXPECT_EQ(stops, 1) << "the root was made " << stops << " times";
        Expect(root);
        EXPECT_EQ(QDir(base)
                      .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                      .join(' ')
                      .toStdString(),
                  "firebird-root firebird-root.lock")
            << "something of a copy's was left beside the root";
    }
}

// One copy: the main has run the engine's setup; it tells the root it set.
TEST(EngineRootCopy, DISABLED_TellTheRoot)
{
    if (!std::getenv("SKLAD_ROOT_COPY")) {
        GTEST_SKIP() << "run by EngineRoot.CopiesStartedAtOnce...";
    }
    const char* root = std::getenv("FIREBIRD");
    ASSERT_NE(root, nullptr);
    struct stat st {};
    ASSERT_EQ(::lstat(root, &st), 0);
    std::printf("ROOT %s %llu\n", root, static_cast<unsigned long long>(st.st_ino));
    // The character-set library the engine would load, found by path as the engine finds it.
    QFile used(QFile::decodeName(root) + "/intl/libfbintl.so");
    QFile installed(QString::fromStdString(fb::InstalledRoot()) + "/intl/libfbintl.so");
    ASSERT_TRUE(installed.open(QIODevice::ReadOnly));
    const bool same = used.open(QIODevice::ReadOnly) && used.readAll() == installed.readAll();
    std::printf("LIB %s\n", same ? "installed" : "another");
}

} // namespace
