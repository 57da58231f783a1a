// The gtest main of every test executable: one QApplication for the whole process, offscreen
// unless the environment asks for a platform (QT_QPA_PLATFORM=xcb runs them on a display). The
// embedded engine gets its folders first, as the program's connection gives them before its
// first attachment: the tests' own attachments come before any connection's open. The log of
// the program goes to a folder of the test's own (XDG_STATE_HOME), inherited by the programs a
// test runs: never the log of the user who runs the tests. Every test must end with the data
// layer holding no engine object (see LiveObjectsCheck).
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/db/deployment/DeploymentSettings.h"
#include "tests/support/LiveObjectsCheck.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

int main(int argc, char** argv)
{
    // Bare setenv here, not fbtest::ScopedEnv: these hold for the whole process and the programs
    // it starts, and the QApplication and the engine read them long after any scope of a test.
    if (!std::getenv("QT_QPA_PLATFORM")) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    // The first test process makes the folder and takes it away at its end. A case run as a
    // child process of its test keeps the folder its parent gave it: a child often ends by
    // _exit or a signal, which would leave a folder of its own behind.
    std::optional<QTemporaryDir> state;
    if (!std::getenv("SKLAD_TEST_STATE_HOME")) {
        state.emplace(QDir::tempPath() + QStringLiteral("/sklad-test-state-XXXXXX"));
        if (state->isValid()) {
            const QByteArray path = QFile::encodeName(state->path());
            setenv("XDG_STATE_HOME", path.constData(), 1);
            setenv("SKLAD_TEST_STATE_HOME", path.constData(), 1);
        }
    } else if (!std::getenv("XDG_STATE_HOME")) {
        setenv("XDG_STATE_HOME", std::getenv("SKLAD_TEST_STATE_HOME"), 1);
    }
    ::testing::InitGoogleTest(&argc, argv);
    fbtest::InstallLiveObjectsCheck();
    QApplication app(argc, argv);
    deployment::PrepareEmbeddedEngine();
    return RUN_ALL_TESTS();
}
