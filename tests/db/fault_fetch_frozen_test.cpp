// A chunk of rows read from a private server that stops answering (SIGSTOP) in the middle of it:
// the handler is given the wait and stops it, the fetch fails, and the dataset holds the rows the
// server sent before it stopped, each once and in order, and nothing of the row it was waiting for.
// Nothing waits for a time: the server is stopped between two chunks, and the next one asks for
// the rest of the table, of which the client holds no more than the few batches it was sent
// ahead.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "platform/core/Progress.h"
#include "tests/db/dataset_fixture.h"
#include "tests/support/FbServer.h"

namespace {

constexpr int kRows = 20000;

class FetchFrozenTest : public dstest::ServedStoreTest {
protected:
    void SetUp() override
    {
        ServedStoreTest::SetUp();
        dstest::InsertNumberedDeliveries(*raw, kRows);
        raw.reset();
        // in the order of the key, so that row r is the delivery with supplier r
        query.SetSQL({QStringLiteral("select * from PRODUCTION order by KODPOSTAVSC")});
        query.Open();
        ASSERT_EQ(query.RecordCount(), 1000);
    }
    void TearDown() override
    {
        server.Continue();
        query.Close();
        try {
            tr.Rollback();
        } catch (const DatabaseError&) {
        }
        try {
            db.Close();
        } catch (const DatabaseError&) {
        }
    }
};

TEST_F(FetchFrozenTest, AStopInTheMiddleOfAChunkKeepsTheRowsSentBeforeItEachOnce)
{
    query.SetBufferChunks(kRows);
    dstest::ServerStopper stopper;
    server.Freeze();
    EXPECT_THROW(query.FetchMore(), DatabaseError);
    server.Continue();
    EXPECT_EQ(stopper.waits, 1);

    const int count = query.RecordCount();
    std::printf("rows the client held when the server stopped: %d\n", count - 1000);
    EXPECT_GT(count, 1000) << "the server was not stopped in the middle of a chunk";
    EXPECT_LT(count, kRows);
    const int field = query.FieldByName(QStringLiteral("KODPOSTAVSC"))->Index();
    std::vector<int> suppliers, expected;
    for (int r = 0; r < count; ++r) {
        suppliers.push_back(query.Value(r, field).toInt());
        expected.push_back(r);
    }
    EXPECT_EQ(suppliers, expected) << "a row dropped, repeated or half-added";
    // the failure stays: the rest of the table never passes for its end
    EXPECT_THROW(query.FetchMore(), DatabaseError);
    EXPECT_EQ(query.RecordCount(), count);
}

// A stop that closed the connection leaves the attachment known dead: the next action fails with
// the lost connection without trying the server again (a new attach to a stopped server would
// wait out the connect timeout, with nothing to stop it), and the one after attaches afresh.
TEST_F(FetchFrozenTest, AConnectionClosedByAStopFailsTheNextActionAtOnceAndTheOneAfterAttachesAgain)
{
    query.SetBufferChunks(kRows);
    {
        dstest::ServerStopper stopper;
        server.Freeze();
        EXPECT_THROW(query.FetchMore(), DatabaseError);
        ASSERT_EQ(stopper.waits, 1);
    }
    try {
        db.CheckConnection();
        ADD_FAILURE() << "a connection closed by a stop passed the check";
    } catch (const DatabaseError& e) {
        EXPECT_EQ(e.GetCause(), DatabaseError::Cause::ConnectionLost) << "an attach was tried: " << e.what();
    }
    EXPECT_FALSE(db.Connected());

    server.Continue();
    db.CheckConnection();
    ASSERT_TRUE(db.Connected());
    EXPECT_TRUE(tr.Active());
    // the rows are read again on the new attachment
    ASSERT_TRUE(query.Active());
    EXPECT_EQ(query.RecordCount(), kRows);
}

} // namespace
