// What a run that must end at once rolls back: every connection alive in the process, each with
// the transactions that run on it, and nothing of a connection that is gone. Held against the
// server: a write of ours that is still open holds its row, so a second attachment cannot write
// the row without waiting until the write is rolled back.
#include "platform/db/connection/LiveConnections.h"
#include "platform/db/connection/TIBDatabase.h"
#include "platform/db/connection/TIBTransaction.h"
#include "tests/support/FbTestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <memory>

namespace {

struct EndCase {
    const char* name;
    void (*walk)();
    bool detached; // whether the connections are closed too, or only rolled back
};

class EmergencyEnd : public ::testing::TestWithParam<EndCase> {
protected:
    // Whether a second attachment can write the row of goods kod now (its transaction waits for
    // no lock).
    bool RowFree(int kod)
    {
        m_raw->Begin();
        bool free = true;
        try {
            m_raw->Execute("update TOVARY set CENA = CENA where KODTOV = ?", {kod});
        } catch (const std::exception&) {
            free = false;
        }
        m_raw->Rollback();
        return free;
    }

    fbtest::TempDir m_config;
    fbtest::ScopedEnv m_configEnv{"XDG_CONFIG_HOME", QFile::encodeName(m_config.Path())};
    fbtest::ScopedEnv m_noPassword{"ISC_PASSWORD", nullptr};
    fbtest::StoreDatabase m_store;
    std::unique_ptr<fbtest::RawConnection> m_raw = std::make_unique<fbtest::RawConnection>(m_store.Path());
};

TEST_P(EmergencyEnd, RollsBackEveryLiveConnectionAndSkipsTheGoneOnes)
{
    TIBDatabase db1;
    TIBTransaction tr1;
    fbtest::Configure(db1, tr1);
    db1.Open();
    tr1.StartTransaction();
    {
        // made and gone before the end (its memory given back): the end must not reach for it
        auto gone = std::make_unique<TIBDatabase>();
        auto goneTr = std::make_unique<TIBTransaction>();
        fbtest::Configure(*gone, *goneTr);
        gone->Open();
        goneTr->StartTransaction();
        goneTr.reset();
        gone.reset();
    }
    TIBDatabase db2;
    TIBTransaction tr2;
    fbtest::Configure(db2, tr2);
    db2.Open();
    tr2.StartTransaction();
    fbtest::Execute(db1, tr1, "update TOVARY set CENA = 1 where KODTOV = 1");
    fbtest::Execute(db2, tr2, "update TOVARY set CENA = 2 where KODTOV = 2");
    ASSERT_FALSE(RowFree(1));
    ASSERT_FALSE(RowFree(2));

    GetParam().walk();

    EXPECT_FALSE(tr1.Active());
    EXPECT_FALSE(tr2.Active());
    EXPECT_EQ(db1.Connected(), !GetParam().detached);
    EXPECT_EQ(db2.Connected(), !GetParam().detached);
    EXPECT_TRUE(RowFree(1));
    EXPECT_TRUE(RowFree(2));
    EXPECT_EQ(m_raw->Scalar("select count(*) from TOVARY where KODTOV in (1, 2) and CENA in (1, 2)").toInt(), 0);
}

INSTANTIATE_TEST_SUITE_P(Ends, EmergencyEnd,
                         ::testing::Values(EndCase{"SignalOrLostDisplay", [] { LiveConnections::CloseAll(1000); },
                                                   true},
                                           EndCase{"OutOfMemory", [] { LiveConnections::RollBackAll(1000); }, false}),
                         [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

} // namespace
