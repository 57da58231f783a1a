// A connection's calls to its server and its waiting thread, on their own: no attachment is
// needed, since a watch without one hands its calls over all the same (as an attach does).

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

#include "platform/core/Errors.h"
#include "platform/core/Progress.h"
#include "platform/db/fb/ServerCall.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/ServerWaiter.h"

namespace {

// Calls to a server are handed to the waiting thread while this lives, as in the window.
using Waiting = fbtest::ServerWaiter;

// Set when the thread it was made on ends.
struct ThreadEnd {
    bool* ended = nullptr;
    ~ThreadEnd()
    {
        if (ended) {
            *ended = true;
        }
    }
};

} // namespace

TEST(ServerCall, WaitingThreadEndsWithItsConnection)
{
    const Waiting waiting;
    bool ended = false;
    std::thread::id ranOn;
    {
        fb::CallContext calls;
        fb::Watch watch(&calls, nullptr, true);
        fb::OnServer([&] {
            ranOn = std::this_thread::get_id();
            thread_local ThreadEnd end;
            end.ended = &ended;
        });
        EXPECT_NE(ranOn, std::this_thread::get_id()) << "the call was not handed over";
        EXPECT_FALSE(ended);
    }
    // The thread's own objects are destroyed before the join returns.
    EXPECT_TRUE(ended) << "the waiting thread outlived its connection";
}

TEST(ServerCall, WorkDoneMeanwhileMayNotCallTheServer)
{
    // The work a call brings along runs while the call is away on the waiting thread (or, with no
    // handler that waits, just before the call, in place): a call of its own, on the connection
    // that is busy or under a watch on another, is refused.
    enum class Under { SameWatch, AnotherWatchOnSameCalls, WatchOnOtherCalls };
    struct Case {
        Under under;
        bool handedOver;
    };
    for (const Case c : {Case{Under::SameWatch, true}, Case{Under::AnotherWatchOnSameCalls, true},
                         Case{Under::WatchOnOtherCalls, true}, Case{Under::SameWatch, false}}) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.under) << (c.handedOver ? " handed over" : " in place"));
        const Under under = c.under;
        std::optional<Waiting> waiting;
        if (c.handedOver) {
            waiting.emplace();
        }
        fb::CallContext calls;
        fb::CallContext other;
        fb::Watch watch(&calls, nullptr, true);
        bool busy = false;
        bool called = false;
        auto meanwhile = [&] {
            busy = calls.Busy();
            std::optional<fb::Watch> inner;
            if (under == Under::AnotherWatchOnSameCalls) {
                inner.emplace(&calls, nullptr, true);
            } else if (under == Under::WatchOnOtherCalls) {
                inner.emplace(&other, nullptr, true);
            }
            fb::OnServer([&] { called = true; });
        };
        EXPECT_THROW(fb::OnServer([] {}, true, fb::MeanwhileOf(meanwhile)), UsageError);
        EXPECT_TRUE(busy);
        EXPECT_FALSE(called);
        EXPECT_FALSE(calls.Busy());
        EXPECT_FALSE(other.Busy());
    }
}

TEST(ServerCallDeathTest, CallFromTheWaitingThreadEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            const Waiting waiting;
            fb::CallContext calls;
            fb::Watch watch(&calls, nullptr, true);
            fb::OnServer([] { fb::OnServer([] {}); });
        },
        "a call to the server from inside a call handed to the waiting thread");
}

TEST(ServerCallDeathTest, UnderTheWatchCheckACallOutsideEveryWatchEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // With a connection to a server counted and a handler that waits for servers, as in the
    // window: a call outside every watch could hold the window with nothing to stop it.
    EXPECT_DEATH(
        {
            const fbtest::ScopedEnv check("SKLAD_CHECK_WATCH", "1");
            const Waiting waiting;
            fb::CallContext calls;
            calls.SetCounted(true);
            fb::OnServer([] {});
        },
        "a call to the server outside the watch \\(no watch\\)");
    // Work on an embedded attachment runs in place by design.
    EXPECT_EXIT(
        {
            const fbtest::ScopedEnv check("SKLAD_CHECK_WATCH", "1");
            const Waiting waiting;
            fb::CallContext calls;
            calls.SetCounted(true);
            fb::CallContext embedded;
            fb::Watch watch(&embedded, nullptr, false);
            fb::OnServer([] {});
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
