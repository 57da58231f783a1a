// The deployment settings: where "C:\..." leads, where the password comes from and when it is
// refused, and the embedded engine's private root and shared lock folder.
#include "platform/db/fb/DatabaseError.h"
#include "platform/db/deployment/DeploymentSettings.h"
#include "tests/support/FbTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

// Checks what the deployment settings yield when their three sources, the process environment,
// sklad.conf and the built-in defaults, are set up in different ways. The fixture points the XDG
// folders into a temporary directory and clears the overriding variables, so a test starts without
// a settings file and adds only what it needs. Tests write the file with chosen permission bits,
// put scoped variables on top, and then call the deployment functions, which have to see the
// current state on each call. The last test prepares the embedded engine and inspects the root and
// lock folder it finds through FIREBIRD and FIREBIRD_LOCK.
class DeploymentSettings : public ::testing::Test {
protected:
    // A failed ASSERT in here returns only from this helper, so the calling test carries on with
    // whatever file there is.
    void WriteSettings(const QByteArray& text, mode_t mode)
    {
        QDir().mkpath(m_dir.Path() + "/config/sklad");
        const QString path = m_dir.Path() + "/config/sklad/sklad.conf";
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        f.close();
        // Truncating an existing file keeps its old mode, and the umask trims that of a new one,
        // so the exact bits are set here.
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
    }
    // Must stay the first member: the initializers of m_config and m_data below already use its
    // path.
    fbtest::TempDir m_dir;
    fbtest::ScopedEnv m_config{"XDG_CONFIG_HOME", QFile::encodeName(m_dir.Path() + "/config")};
    fbtest::ScopedEnv m_data{"XDG_DATA_HOME", QFile::encodeName(m_dir.Path() + "/data")};
    fbtest::ScopedEnv m_noDriveC{"SKLAD_DRIVE_C", nullptr};
    fbtest::ScopedEnv m_noPassword{"ISC_PASSWORD", nullptr};
    fbtest::ScopedEnv m_noBatch{"SKLAD_BATCH", nullptr};
};

TEST_F(DeploymentSettings, DriveLetterPathsMapThroughDriveC)
{
    struct Case {
        const char* driveC; // nullptr: the default
        const char* name;
        QString expected;
    };
    const QString data = m_dir.Path() + "/data";
    // With "/srv/store" the "C:" gives way to that folder and backslashes become slashes. A
    // trailing slash in the setting is not doubled, the drive letter may be lower case, and a host
    // prefix is kept. Names without a drive letter come back unchanged, even "server:/...", which
    // also has a colon.
    const Case cases[] = {
        {nullptr, "C:\\dbase1\\VARNOSTEL.GDB", data + "/sklad/C/dbase1/VARNOSTEL.GDB"},
        {"/srv/store", "C:\\dbase1\\VARNOSTEL.GDB", "/srv/store/dbase1/VARNOSTEL.GDB"},
        {"/srv/store/", "c:/dbase1/x.gdb", "/srv/store/dbase1/x.gdb"},
        {"storehost:/srv/store", "C:\\dbase1\\VARNOSTEL.GDB", "storehost:/srv/store/dbase1/VARNOSTEL.GDB"},
        {"storehost/3051:/srv/store", "C:\\a\\b\\c.gdb", "storehost/3051:/srv/store/a/b/c.gdb"},
        {"/srv/store", "/var/db/other.fdb", "/var/db/other.fdb"},
        {"/srv/store", "server:/var/db/other.fdb", "server:/var/db/other.fdb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.driveC ? c.driveC : "(default)") + " " + c.name);
        const fbtest::ScopedEnv driveC("SKLAD_DRIVE_C", c.driveC);
        EXPECT_EQ(deployment::MapDatabaseName(QString::fromUtf8(c.name)).toStdString(), c.expected.toStdString());
    }
}

TEST_F(DeploymentSettings, EnvironmentOverridesTheSettingsFile)
{
    // Mode 0600 matters because the file holds a password; with wider permissions Password() would
    // throw instead of returning it.
    WriteSettings("[store]\ndrive_c=/from/file\npassword=filepass\n", 0600);
    EXPECT_EQ(deployment::DriveC().toStdString(), "/from/file");
    EXPECT_EQ(deployment::Password().value_or(""), "filepass");
    // The same process has just read the file's values, so a value cached at the first call would
    // fail the checks below.
    const fbtest::ScopedEnv driveC("SKLAD_DRIVE_C", "/from/env");
    const fbtest::ScopedEnv password("ISC_PASSWORD", "envpass");
    EXPECT_EQ(deployment::DriveC().toStdString(), "/from/env");
    EXPECT_EQ(deployment::Password().value_or(""), "envpass");
}

TEST_F(DeploymentSettings, PostsGoInBlocksUnlessTurnedOff)
{
    struct Case {
        const char* file; // the [store] section's batch line, nullptr: none
        const char* env;  // SKLAD_BATCH, nullptr: unset
        bool blocks;
    };
    const Case cases[] = {
        {nullptr, nullptr, true},      {"batch = on", nullptr, true},  {"batch = off", nullptr, false},
        {"batch=OFF", nullptr, false}, {"batch = no", nullptr, false}, {"batch = 0", nullptr, false},
        {"batch = off", "on", true},   {nullptr, "off", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file ? c.file : "(no line)") + " / " + (c.env ? c.env : "(unset)"));
        // The [other] section always says off. In the case with neither a line nor a variable the
        // result must still be true, which shows that only [store] counts.
        WriteSettings(QByteArray("[store]\n") + (c.file ? c.file : "") + "\n[other]\nbatch = off\n", 0600);
        const fbtest::ScopedEnv env("SKLAD_BATCH", c.env);
        EXPECT_EQ(deployment::BatchedPosts(), c.blocks);
    }
}

TEST_F(DeploymentSettings, PasswordOnlyFromAFileNobodyElseCanRead)
{
    // Relies on the fixture having unset ISC_PASSWORD, and has to run before the first
    // WriteSettings.
    EXPECT_FALSE(deployment::Password().has_value()); // no file at all
    WriteSettings("[store]\ndrive_c=/srv/store\n", 0644);
    EXPECT_FALSE(deployment::Password().has_value()); // a readable file without a password is fine
    EXPECT_EQ(deployment::DriveC().toStdString(), "/srv/store");

    for (mode_t mode : {0644, 0640, 0604, 0660}) {
        // The trace prints the mode in decimal: 0644 shows as 420, 0640 as 416.
        SCOPED_TRACE(mode);
        WriteSettings("[store]\npassword=topsecret\n", mode);
        try {
            deployment::Password();
            ADD_FAILURE() << "accepted";
        } catch (const EnvironmentError& e) {
            const std::string text = e.what();
            EXPECT_NE(text.find("sklad.conf"), std::string::npos) << text;
            // The refusal has to name the file but must not repeat the password, since messages
            // end up on screens and in logs.
            EXPECT_EQ(text.find("topsecret"), std::string::npos) << text;
        }
    }
    // 0400 comes last because a user other than root could not reopen such a file for writing in a
    // further round.
    for (mode_t mode : {0600, 0400}) {
        SCOPED_TRACE(mode);
        WriteSettings("[store]\npassword=topsecret\n", mode);
        EXPECT_EQ(deployment::Password().value_or(""), "topsecret");
    }
}

TEST_F(DeploymentSettings, EmbeddedEngineGetsAPrivateRootAndASharedLockFolder)
{
    deployment::PrepareEmbeddedEngine();
    deployment::PrepareEmbeddedEngine(); // idempotent
    const QString root = QString::fromLocal8Bit(std::getenv("FIREBIRD"));
    const QString lock = QString::fromLocal8Bit(std::getenv("FIREBIRD_LOCK"));
    // An unset variable gives a null pointer, which Qt turns into an empty string, so this also
    // catches a setup that never set it.
    ASSERT_FALSE(root.isEmpty());
    ASSERT_FALSE(lock.isEmpty());
    QFile conf(root + "/firebird.conf");
    ASSERT_TRUE(conf.open(QIODevice::ReadOnly));
    EXPECT_TRUE(conf.readAll().contains("ServerMode = SuperClassic"));
    EXPECT_TRUE(QFileInfo(root + "/firebird.msg").isFile());
    EXPECT_TRUE(QFileInfo(root + "/plugins/libEngine12.so").exists());
    for (const char* file : {"/intl/libfbintl.so", "/intl/fbintl.conf"}) {
        // isFile() follows links, so a link to a library would pass it; isSymLink() is what
        // insists on a real copy.
        const QFileInfo info(root + file);
        EXPECT_TRUE(info.isFile() && !info.isSymLink()) << file;
    }
    // One lock folder per user, whatever the session's environment: a copy started now in a
    // session without a runtime folder takes the one this process took. It is in the account's
    // cache folder or in a runtime folder of the user's alone, never where another user could
    // have made it first.
    QString accountHome = QFile::decodeName(::getpwuid(::geteuid())->pw_dir);
    if (!QFileInfo(accountHome).isDir()) {
        accountHome = QDir::homePath(); // an account without a home has only HOME
    }
    const QString accountCache = accountHome + "/.cache/sklad";
    // Receives the descriptor of the second registration, which is closed again once the folder
    // has been compared.
    int second = -1;
    EXPECT_EQ(deployment::ChooseLockFolder(QString(), accountCache, QString(), second).toStdString(),
              lock.toStdString());
    ::close(second);
    // (The fixed folder of an earlier version is taken while an engine of one works in it.)
    if (lock != QStringLiteral("/tmp/sklad-firebird-lock-%1").arg(::geteuid())) {
        // Strips two levels: /run/user/1000/sklad/firebird-lock gives /run/user/1000.
        const QString runtime = QFileInfo(QFileInfo(lock).path()).path();
        EXPECT_TRUE(lock == accountCache + "/firebird-lock" ||
                    (lock == runtime + "/sklad/firebird-lock" && deployment::RuntimeFolderProblem(runtime).isEmpty()))
            << lock.toStdString();
    }
    struct stat st {};
    // lstat looks at the entry itself, so a link to a folder fails the S_ISDIR check.
    ASSERT_EQ(::lstat(QFile::encodeName(lock).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    // 022 picks the write bits of group and others: 0755 leaves 0, while 0775 leaves 020 and
    // fails.
    EXPECT_EQ(st.st_mode & 022, 0u);
}

} // namespace
