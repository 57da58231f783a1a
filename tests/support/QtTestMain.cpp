// The gtest main of every test executable: one QApplication for the whole process, offscreen
// unless the environment asks for a platform (QT_QPA_PLATFORM=xcb runs them on a display). The
// embedded engine gets its folders first, as the program's connection gives them before its
// first attachment: the tests' own attachments come before any connection's open. The log of
// the program goes to a folder of the process's own (XDG_STATE_HOME), inherited by the programs a
// test runs: never the log of the user who runs the tests. Every test must end with the data
// layer holding no engine object (see LiveObjectsCheck).
#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include "platform/db/DeploymentSettings.h"
#include "tests/support/LiveObjectsCheck.h"

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM")) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QTemporaryDir state;
    if (state.isValid()) {
        setenv("XDG_STATE_HOME", QFile::encodeName(state.path()).constData(), 1);
    }
    ::testing::InitGoogleTest(&argc, argv);
    fbtest::InstallLiveObjectsCheck();
    QApplication app(argc, argv);
    deployment::PrepareEmbeddedEngine();
    return RUN_ALL_TESTS();
}
