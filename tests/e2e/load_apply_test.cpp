// Load: a post of 100 000 cached changes is written as a whole or not at all, and browsing a
// table of a million rows from the first to the last and back keeps the memory to what the row
// buffer holds.
#include <QFile>

#include <gtest/gtest.h>

#include "tests/db/dataset_fixture.h"
#include "tests/support/DeliveryBatch.h"

namespace {

constexpr int kChanges = 100000;

// Resident memory of this process, in kB.
long VmRssKb()
{
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').value(0).toLong();
        }
    }
    return -1;
}

class LoadApply : public dstest::StoreTest {
protected:
    int Deliveries() { return raw->Scalar("select count(*) from PRODUCTION").toInt(); }
    void AppendBatch(int supplierBase)
    {
        query.Last();
        fbtest::AppendDeliveries(query, kChanges, supplierBase);
    }
};

TEST_F(LoadApply, HundredThousandChangesAreWrittenWholeOrNotAtAll)
{
    query.Open();
    table.Open();
    const int before = Deliveries();

    // The very last change fails (a key the server has): everything before it is undone.
    AppendBatch(2000000);
    query.First();
    const int kodtov = query.FieldByName("KODTOV")->AsLargeInt();
    const int kodpostavsc = query.FieldByName("KODPOSTAVSC")->AsLargeInt();
    query.Last();
    query.Edit();
    query.FieldByName("KODTOV")->SetValue(kodtov);
    query.FieldByName("KODPOSTAVSC")->SetValue(kodpostavsc);
    query.Post();
    EXPECT_THROW(Apply(), DatabaseError);
    EXPECT_EQ(Deliveries(), before);
    EXPECT_EQ(query.PendingCount(), kChanges) << "a failed apply keeps the cached changes";

    // The same post without the culprit goes through whole.
    query.CancelUpdates();
    AppendBatch(3000000);
    Apply();
    EXPECT_FALSE(query.UpdatesPending());
    EXPECT_EQ(Deliveries(), before + kChanges);
    EXPECT_EQ(raw->Scalar("select sum(KOLIC) from PRODUCTION where KODPOSTAVSC >= 3000000").toLongLong(),
              static_cast<long long>(kChanges) * (kChanges - 1) / 2);
}

class LoadBrowse : public dstest::StoreTest {
public:
    LoadBrowse() : dstest::StoreTest(false) {}
};

TEST_F(LoadBrowse, AMillionRowsFirstToLastAndBackKeepMemoryToTheRowsHeld)
{
    constexpr int kRows = 1000000;
    raw->Execute("execute block as declare i int = 0; begin while (i < 1000000) do begin "
                 "insert into PRODUCTION (KODTOV, KODPOSTAVSC, KOLIC, DATPOST, SROKREAL) "
                 "values (mod(:i, 30000), :i / 30000, :i, date '2024-01-01' + mod(:i, 300), 30); "
                 "i = i + 1; end end");
    const long start = VmRssKb();
    query.Open();
    EXPECT_EQ(query.RecordCount(), 1000) << "one chunk at the open";
    query.Last();
    ASSERT_EQ(query.RecordCount(), kRows);
    const long afterLast = VmRssKb();
    for (int round = 0; round < 2; ++round) {
        query.First();
        EXPECT_EQ(query.FieldByName("KOLIC")->AsLargeInt(), 0);
        query.Last();
        EXPECT_EQ(query.FieldByName("KOLIC")->AsLargeInt(), kRows - 1);
        query.MoveBy(-(kRows / 2));
    }
    const long afterBrowsing = VmRssKb();
    const long perRow = (afterLast - start) * 1024 / kRows;
    std::printf("VmRSS %ld kB at open, %ld kB with all rows held (%ld bytes a row), %ld kB after browsing\n", start,
                afterLast, perRow, afterBrowsing);
    // A row is a 40-odd byte message plus its place in the order; allow generously for the
    // allocator, but not for a copy of the rows or per-row objects.
    EXPECT_LT(perRow, 200);
    // Going back and forth reads the buffer, it does not grow it.
    EXPECT_LT(afterBrowsing - afterLast, (afterLast - start) / 10 + 4096);
    query.Close();
}

} // namespace
