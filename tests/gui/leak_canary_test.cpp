// The leak check's canary. With SKLAD_LEAK_CANARY set, a timer handler run by the event loop
// leaks a block on purpose, and scripts/sanitize.sh requires its leak check to report that block:
// a suppression that matched any frame the handler runs under (the event dispatch, the loop,
// the test runner, main) would hide every handler's leaks, and this one with them.
#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

char* volatile g_lost = nullptr;

[[gnu::noinline]] void LeakCanaryHandler()
{
    char* block = new char[4096];
    std::memset(block, 0x5a, 4096);
    g_lost = block;
    g_lost = nullptr; // the only pointer to it is gone
}

TEST(LeakCanary, ATimerHandlerLeaksOnPurpose)
{
    if (!std::getenv("SKLAD_LEAK_CANARY")) {
        GTEST_SKIP() << "run by scripts/sanitize.sh under its leak check";
    }
    bool ran = false;
    QTimer::singleShot(0, [&ran] {
        LeakCanaryHandler();
        ran = true;
        QCoreApplication::quit();
    });
    QCoreApplication::exec();
    EXPECT_TRUE(ran);
}

} // namespace
