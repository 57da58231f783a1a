// scripts/setup.sh run by a normal user on a machine without sudo, with packages missing: it says
// to run it as root and exits with status 1, changing nothing.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/FbTestSupport.h"

TEST(DeploySetup, NormalUserWithoutSudoIsToldToRunItAsRoot)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root: the script is run as the user nobody";
    }
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);

    // A PATH with no sudo in it, where every package reads as missing, and a copy of the script
    // the user may read.
    fbtest::TempDir dir;
    ASSERT_EQ(::chmod(QFile::encodeName(dir.Path()).constData(), 0755), 0);
    const QString bin = dir.Path() + "/bin";
    QDir().mkpath(bin);
    {
        QFile fake(bin + "/dpkg-query");
        ASSERT_TRUE(fake.open(QIODevice::WriteOnly));
        fake.write("#!/bin/sh\nexit 1\n");
    }
    ::chmod(QFile::encodeName(bin).constData(), 0755);
    ::chmod(QFile::encodeName(bin + "/dpkg-query").constData(), 0755);
    const QString script = dir.Path() + "/setup.sh";
    ASSERT_TRUE(QFile::copy(SKLAD_SOURCE_DIR "/scripts/setup.sh", script));
    ::chmod(QFile::encodeName(script).constData(), 0755);
    for (const char* dirName : {"/usr/bin", "/bin", "/usr/sbin", "/sbin"}) {
        if (QFileInfo(QString(dirName) + "/sudo").exists()) {
            GTEST_SKIP() << "sudo is installed here";
        }
    }

    QProcess p;
    QProcessEnvironment env;
    env.insert("PATH", bin + ":/usr/bin:/bin");
    env.insert("HOME", "/nonexistent");
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("/usr/sbin/runuser", {"-u", "nobody", "--", "/bin/sh", script});
    ASSERT_TRUE(p.waitForFinished(60000));
    const QString out = QString::fromLocal8Bit(p.readAll());
    EXPECT_EQ(p.exitCode(), 1) << out.toStdString();
    EXPECT_TRUE(out.contains("run this as root")) << out.toStdString();
    EXPECT_TRUE(out.contains("su -c '" + script + "'")) << out.toStdString();
    EXPECT_FALSE(out.contains("not found")) << out.toStdString();
}
