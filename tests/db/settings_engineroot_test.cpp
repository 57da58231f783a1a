// The embedded engine's root and lock folders against what another user on the machine may have
// put in their place. Another user is uid 65534 (nobody): the cases that need one chown to it,
// which only root may do.

#include "platform/db/DatabaseError.h"
#include "platform/db/DeploymentSettings.h"
#include "platform/db/fb/FirebirdRoot.h"
#include "tests/support/FbTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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
         [&] { Write(Root() + "/intl/libfbintl.so", "\x7f" "ELF not the installed one"); }},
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
        EXPECT_TRUE(QFileInfo(m_dir.Path() + "/other-root").exists() || std::string(c.what).find("link to") == std::string::npos)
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
        Write(root + "/intl/libfbintl.so", "\x7f" "ELF the other user's code");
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
        const QString base = std::string(c.what).find("above") != std::string::npos ? m_dir.Path() + "/above/base" : Base();
        const QString root = deployment::ChooseEngineRoot({base}, Temp());
        EXPECT_EQ(root.startsWith(Temp()), c.freshFolder) << root.toStdString();
        Expect(root);
        QFile lib(root + "/intl/libfbintl.so");
        ASSERT_TRUE(lib.open(QIODevice::ReadOnly));
        EXPECT_FALSE(lib.readAll().contains("other user")) << "their library would be loaded";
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
            fb::FillPrivateRoot(local(root), "# Written by sklad for its embedded engine: several copies of the program\n"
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
        EXPECT_EQ(QDir(base).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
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
}

} // namespace
