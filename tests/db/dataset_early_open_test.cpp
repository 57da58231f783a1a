// An open over a network with rows shown is told in two steps within the same Open(): with the
// rows shown, then the rest of the first chunk as appended rows; with the server's calls handed
// to the waiting thread (as the window has them) and without. Where nothing is gained (no rows
// shown, fewer rows than shown, a chunk no larger than what is shown) it is told once.
#include <gtest/gtest.h>

#include <memory>

#include <QStringList>

#include "platform/core/Progress.h"
#include "tests/db/dataset_fixture.h"
#include "tests/support/FbServer.h"

namespace {

constexpr int kRows = 3000;

class EarlyOpenTest : public dstest::ServedStoreTest {
protected:
    void SetUp() override
    {
        ServedStoreTest::SetUp();
        dstest::InsertNumberedDeliveries(*raw, kRows);
        raw.reset();
        QObject::connect(&query, &TIBCustomDataSet::ActiveChanged, &query, [this] {
            told << QStringLiteral("active %1").arg(query.Active() ? query.RecordCount() : -1);
        });
        QObject::connect(&query, &TIBCustomDataSet::FirstRowsRead, &query,
                         [this] { told << QStringLiteral("first %1").arg(query.RecordCount()); });
        QObject::connect(&query, &TIBCustomDataSet::RowsAppended, &query,
                         [this](int first, int last) { told << QStringLiteral("rows %1-%2").arg(first).arg(last); });
    }

    QStringList told;
};

TEST_F(EarlyOpenTest, TheOpenIsToldWithTheRowsShownThenTheRestOfItsChunk)
{
    struct Case {
        const char* what;
        bool waited;
        int shown;
        int chunk;
        const char* sql;
        QStringList expected;
        int rows; // when Open() returns
    };
    const char* all = "select * from PRODUCTION order by KODPOSTAVSC";
    const Case cases[] = {
        {"waited for", true, 12, 1000, all, {"active 12", "first 12", "rows 12-999"}, 1000},
        {"made where they are", false, 12, 1000, all, {"active 12", "first 12", "rows 12-999"}, 1000},
        {"no rows shown", true, 0, 1000, all, {"active 1000"}, 1000},
        {"the chunk no larger", true, 12, 12, all, {"active 12"}, 12},
        {"fewer rows than shown",
         true,
         12,
         1000,
         "select * from PRODUCTION order by KODPOSTAVSC rows 5",
         {"active 5"},
         5},
        {"the rest short of a chunk",
         true,
         12,
         1000,
         "select * from PRODUCTION order by KODPOSTAVSC rows 100",
         {"active 12", "first 12", "rows 12-99"},
         100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<dstest::ServerWaiter> waiter = c.waited ? std::make_unique<dstest::ServerWaiter>() : nullptr;
        query.SetSQL({QString::fromLatin1(c.sql)});
        query.SetBufferChunks(c.chunk);
        query.SetShownRows(c.shown);
        told.clear();
        query.Open();
        EXPECT_EQ(told, c.expected);
        EXPECT_EQ(query.RecordCount(), c.rows);
        EXPECT_EQ(query.CurrentRow(), 0);
        const int supplier = query.FieldByName(QStringLiteral("KODPOSTAVSC"))->Index();
        EXPECT_EQ(query.Value(c.rows - 1, supplier).toInt(), c.rows - 1);
        query.Close();
    }
}

} // namespace
