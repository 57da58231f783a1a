#include "tests/support/LiveObjectsCheck.h"

#include <gtest/gtest.h>

#include "platform/db/fb/Live.h"

namespace fbtest {

namespace {

class PerTest : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { m_atStart = fb::Live(); }
    // Called before the result is printed, with the fixture already destroyed: a failure here
    // is the test's own. What an earlier test left and this one did not touch is not told again.
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        const fb::LiveCounts now = fb::Live();
        if (!now.None() && now != m_atStart) {
            ADD_FAILURE() << "the test ended with engine objects still held: " << now.Text();
        }
    }
    fb::LiveCounts m_atStart;
};

class AtTheEnd : public ::testing::Environment {
    void TearDown() override
    {
        const fb::LiveCounts now = fb::Live();
        EXPECT_TRUE(now.None()) << "the run ended with engine objects still held: " << now.Text();
    }
};

} // namespace

void InstallLiveObjectsCheck()
{
    ::testing::UnitTest::GetInstance()->listeners().Append(new PerTest);
    ::testing::AddGlobalTestEnvironment(new AtTheEnd);
}

} // namespace fbtest
