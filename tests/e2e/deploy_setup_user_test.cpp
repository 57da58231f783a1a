// scripts/setup.sh run by a normal user, with packages missing, where it cannot become root
// without asking: sudo is not installed, or sudo would want a password (or refuse the user). It
// asks for nothing, lists what is missing, says to run it as root with su -c, and exits with
// status 1, changing nothing.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <cstdio>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/FbTestSupport.h"

namespace {

void Executable(const QString& path, const QByteArray& text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
    f.close();
    ::chmod(QFile::encodeName(path).constData(), 0755);
}

QString Installed(const char* name)
{
    for (const char* dirName : {"/usr/bin", "/bin", "/usr/sbin", "/sbin"}) {
        const QString path = QString(dirName) + "/" + name;
        if (QFileInfo(path).isExecutable()) {
            return path;
        }
    }
    return {};
}

} // namespace

TEST(DeploySetup, NormalUserWhoCannotBecomeRootIsToldWhatIsMissingAndHow)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root: the script is run as the user nobody";
    }
    ASSERT_NE(::getpwnam("nobody"), nullptr);

    // A folder the user may read, with a copy of the script and a PATH of its own: the tools the
    // script uses, a dpkg-query that reads every package as missing, and sudo or not.
    fbtest::TempDir dir;
    ASSERT_EQ(::chmod(QFile::encodeName(dir.Path()).constData(), 0755), 0);
    const QString script = dir.Path() + "/setup.sh";
    ASSERT_TRUE(QFile::copy(SKLAD_SOURCE_DIR "/scripts/setup.sh", script));
    ::chmod(QFile::encodeName(script).constData(), 0755);

    struct Case {
        const char* what;
        bool sudo;          // the real sudo on the PATH
        const char* option; // the script's argument, or nullptr
        const char* why;    // what the script says stops it
    };
    for (const Case c :
         {Case{"no sudo", false, nullptr, "sudo is not installed"},
          Case{"no sudo, the program's set", false, "--run", "sudo is not installed"},
          Case{"sudo wants a password", true, nullptr, "sudo does not let nobody in without a password"}}) {
        SCOPED_TRACE(c.what);
        const QString sudo = Installed("sudo");
        if (c.sudo && sudo.isEmpty()) {
            std::printf("skipped: %s: sudo is not installed here\n", c.what);
            continue;
        }
        const QString bin = dir.Path() + "/bin-" + QString::number(c.sudo) + (c.option ? c.option : "");
        ASSERT_TRUE(QDir().mkpath(bin));
        ::chmod(QFile::encodeName(bin).constData(), 0755);
        Executable(bin + "/dpkg-query", "#!/bin/sh\nexit 1\n");
        for (const char* tool : {"grep", "locale", "id", "dirname", "cat", "sed", "tr"}) {
            const QString path = Installed(tool);
            ASSERT_FALSE(path.isEmpty()) << tool;
            ASSERT_TRUE(QFile::link(path, bin + "/" + tool)) << tool;
        }
        if (c.sudo) {
            ASSERT_TRUE(QFile::link(sudo, bin + "/sudo"));
        }

        QProcess p;
        QProcessEnvironment env;
        env.insert("PATH", bin);
        env.insert("HOME", "/nonexistent");
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        // On a terminal of its own, as a user runs it, where sudo would show its prompt; a wrong
        // password for each of sudo's three tries, so that a prompt ends instead of waiting.
        const QString command = "/bin/sh " + script + (c.option ? QString(" ") + c.option : QString());
        p.start("/usr/sbin/runuser", {"-u", "nobody", "--", "/usr/bin/script", "-qec", command, "/dev/null"});
        ASSERT_TRUE(p.waitForStarted(10000));
        p.write("x\nx\nx\n");
        p.closeWriteChannel();
        ASSERT_TRUE(p.waitForFinished(60000));
        const QString out = QString::fromUtf8(p.readAll());
        EXPECT_EQ(p.exitCode(), 1) << out.toStdString();
        EXPECT_TRUE(out.contains("setup: missing: build-essential cmake")) << out.toStdString();
        // The program's set alone, or that and the tests'.
        EXPECT_EQ(out.contains("libgtest-dev"), c.option == nullptr) << out.toStdString();
        EXPECT_TRUE(out.contains(c.why)) << out.toStdString();
        EXPECT_TRUE(out.contains("run this as root")) << out.toStdString();
        const QString line = "su -c '" + script + (c.option ? QString(" ") + c.option : QString()) + "'";
        EXPECT_TRUE(out.contains(line)) << out.toStdString();
        EXPECT_FALSE(out.contains("not found")) << out.toStdString();
        // sudo was asked without a prompt: neither its prompt nor its own complaint shows.
        EXPECT_FALSE(out.contains("[sudo]") || out.contains("sudo: ")) << "sudo asked: " << out.toStdString();
    }
}
