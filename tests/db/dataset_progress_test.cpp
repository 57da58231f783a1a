// Long work told to a progress handler: reading to the last row steps chunk by chunk and stops
// when the handler asks, keeping the rows read; a post steps row by row to its end and cannot
// be stopped, and begins its commit once every row is written. Every Begin has its End, also
// when the work fails.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "platform/core/Progress.h"
#include "tests/db/dataset_fixture.h"

namespace {

class Recorder : public progress::Handler {
public:
    Recorder() { progress::SetHandler(this); }
    ~Recorder() override { progress::SetHandler(nullptr); }

    void Begin(progress::Work work, std::size_t total) override
    {
        if (depth++ == 0) {
            outer = work;
            outerTotal = total;
            steps.clear();
            commitAfter.reset();
        }
        if (work == progress::Work::Commit) {
            commitAfter = steps.size();
        }
    }
    bool Step(std::size_t done) override
    {
        steps.push_back(done);
        return stopAt == 0 || done < stopAt;
    }
    void End() override { --depth; }

    int depth = 0;
    progress::Work outer = progress::Work::Open;
    std::size_t outerTotal = 0;
    std::vector<std::size_t> steps;
    std::size_t stopAt = 0;                 // Step answers false from this count on; 0: never
    std::optional<std::size_t> commitAfter; // how many steps were told when the commit began
};

// 1, 2, ... n
std::vector<std::size_t> Counts(std::size_t n)
{
    std::vector<std::size_t> counts;
    for (std::size_t i = 1; i <= n; ++i) {
        counts.push_back(i);
    }
    return counts;
}

class Progress : public dstest::StoreTest {
protected:
    void SetUp() override
    {
        dstest::StoreTest::SetUp();
        raw->Execute("execute block as declare i int = 0; begin while (i < 95) do begin "
                     "insert into PRODUCTION (KODTOV, KODPOSTAVSC, KOLIC, DATPOST, SROKREAL) "
                     "values (mod(:i, 30), 5000 + :i, :i, date '2024-01-01', 30); i = i + 1; end end");
        total = raw->Scalar("select count(*) from PRODUCTION").toInt();
        query.SetBufferChunks(10);
    }
    int total = 0;
};

TEST_F(Progress, ReadingToTheLastRowStepsByChunkAndStopsWhenAskedKeepingTheRows)
{
    query.Open();
    Recorder rec;
    rec.stopAt = 40;
    query.Last();
    EXPECT_EQ(rec.depth, 0);
    EXPECT_EQ(rec.outer, progress::Work::FetchAll);
    EXPECT_EQ(rec.steps, (std::vector<std::size_t>{20, 30, 40}));
    EXPECT_EQ(query.RecordCount(), 40);
    EXPECT_EQ(query.CurrentRow(), 39) << "the last row read is current";
    EXPECT_FALSE(query.Eof()) << "rows remain on the server";
    EXPECT_TRUE(query.CanFetchMore());

    // Nothing is lost or read twice: read on, the rows are all there, each once.
    rec.stopAt = 0;
    query.Last();
    EXPECT_EQ(query.RecordCount(), total);
    EXPECT_TRUE(query.Eof());
    QSet<QString> keys;
    for (int r = 0; r < query.RecordCount(); ++r) {
        keys.insert(query.DisplayText(r, 0) + "/" + query.DisplayText(r, 1));
    }
    EXPECT_EQ(keys.size(), total);
}

TEST_F(Progress, APostStepsRowByRowToItsEndAndCannotBeStopped)
{
    query.Open();
    query.Last();
    Recorder rec;
    rec.stopAt = 1; // asked to stop at once, and ignored
    for (int r = 0; r < 25; ++r) {
        query.MoveTo(r);
        query.Edit();
        query.FieldByName("KOLIC")->SetValue(1000 + r);
        query.Post();
    }
    Apply();
    EXPECT_EQ(rec.depth, 0);
    EXPECT_EQ(rec.outer, progress::Work::Post);
    EXPECT_EQ(rec.outerTotal, 25u);
    ASSERT_FALSE(rec.steps.empty());
    EXPECT_EQ(rec.steps.back(), 25u);
    EXPECT_EQ(rec.commitAfter, rec.steps.size()) << "the commit begins after the last row";
    EXPECT_FALSE(query.UpdatesPending());
    EXPECT_EQ(raw->Scalar("select count(*) from PRODUCTION where KOLIC >= 1000").toInt(), 25);
}

// The total counts every dataset's rows, a row still being edited too, and the commit begins once
// the last is told.
TEST_F(Progress, APostCountsTheRowsOfEveryDatasetOnce)
{
    query.Open();
    query.Last();
    table.Open();
    for (int r = 0; r < 20; ++r) {
        query.MoveTo(r);
        query.FieldByName("KOLIC")->SetValue(2000 + r);
        query.Post();
    }
    table.Append(); // left being edited: the post posts it
    table.FieldByName("KODTOV")->SetText("50");
    table.FieldByName("TOVAR")->SetText("Морс");
    table.FieldByName("CENA")->SetText("1");
    Recorder rec;
    Apply();
    EXPECT_EQ(rec.outerTotal, 21u);
    EXPECT_EQ(rec.steps, Counts(21));
    EXPECT_EQ(rec.commitAfter, 21u);
    EXPECT_EQ(raw->Scalar("select count(*) from TOVARY where KODTOV = 50").toInt(), 1);
}

// A pass checked at once and refused (a row gone meanwhile) is undone and written again row by row
// up to the row that fails: the count told never goes back and never passes the total.
TEST_F(Progress, ARefusedPassIsNotCountedTwice)
{
    update.SetRefreshSQL({}); // the pass's counters are what finds the row gone
    query.SetPassCheckMinRows(1);
    query.Open();
    query.Last();
    const int kodtov = query.FieldByName("KODTOV")->Index();
    const int kodpostavsc = query.FieldByName("KODPOSTAVSC")->Index();
    raw->Execute("delete from PRODUCTION where KODTOV = ? and KODPOSTAVSC = ?",
                 {query.Value(10, kodtov), query.Value(10, kodpostavsc)});
    for (int r = 0; r < 20; ++r) {
        query.MoveTo(r);
        query.FieldByName("KOLIC")->SetValue(2000 + r);
        query.Post();
    }
    Recorder rec;
    EXPECT_THROW(Apply(), DatabaseError);
    EXPECT_EQ(query.PassesCheckedAtOnce(), 0);
    EXPECT_EQ(rec.steps, Counts(20));
    EXPECT_FALSE(rec.commitAfter);
}

TEST_F(Progress, AFailedPostEndsItsWork)
{
    query.Open();
    Recorder rec;
    const QVariant kodtov = query.FieldByName("KODTOV")->Value();
    const QVariant kodpostavsc = query.FieldByName("KODPOSTAVSC")->Value();
    query.Append(); // a key the server has: refused
    query.FieldByName("KODTOV")->SetValue(kodtov);
    query.FieldByName("KODPOSTAVSC")->SetValue(kodpostavsc);
    query.FieldByName("KOLIC")->SetValue(1);
    query.Post();
    EXPECT_THROW(Apply(), DatabaseError);
    EXPECT_EQ(rec.depth, 0);
    EXPECT_EQ(rec.outer, progress::Work::Post);
    EXPECT_FALSE(rec.commitAfter) << "a failed post begins no commit";
}

// A pass is written in runs of rows; a row refused deep inside one, past the first run, fails the
// post naming that row: the rows before it were told as written, none after it, and nothing of
// the attempt stays.
class LongPass : public dstest::NumberedDeliveriesTest {
protected:
    LongPass() : NumberedDeliveriesTest(kRows) {}
    static constexpr int kRows = 300;
    static constexpr int kRefused = 270;
};

TEST_F(LongPass, ARowRefusedDeepInARunIsTheRowNamedAndTheLastTold)
{
    struct Case {
        const char* what;
        std::function<void(LongPass&)> edit;
        std::string key;  // the row the failure names
        std::size_t told; // rows told as written
    };
    const Case cases[] = {
        {"an insert whose key the server has",
         [](LongPass& t) {
             for (int i = 0; i < kRows; ++i) {
                 t.query.Append();
                 t.query.FieldByName("KODTOV")->SetValue(i == kRefused ? 1 : 2);
                 t.query.FieldByName("KODPOSTAVSC")->SetValue(i == kRefused ? 5 : i);
                 t.query.FieldByName("KOLIC")->SetValue(1);
                 t.query.Post();
             }
         },
         "KODTOV=1, KODPOSTAVSC=5", static_cast<std::size_t>(kRefused)},
        // with no read-back, the statement that finds its row gone is what fails; it was written
        {"a modification of a row gone meanwhile",
         [](LongPass& t) {
             t.update.SetRefreshSQL({});
             for (int r = 0; r < kRows; ++r) {
                 t.query.MoveTo(r);
                 t.query.FieldByName("KOLIC")->SetValue(5000 + r);
                 t.query.Post();
             }
             t.raw->Execute(QStringLiteral("delete from PRODUCTION where KODPOSTAVSC = %1").arg(kRefused));
         },
         "KODTOV=1, KODPOSTAVSC=270", static_cast<std::size_t>(kRefused + 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        query.Close();
        query.Open();
        c.edit(*this);
        const QStringList before = dstest::Rows(*raw, "select * from PRODUCTION order by 1, 2");
        Recorder rec;
        try {
            Apply();
            ADD_FAILURE() << "the apply reported success";
        } catch (const DatabaseError& e) {
            EXPECT_EQ(e.RowKey(), c.key) << e.what();
        }
        EXPECT_EQ(rec.steps, Counts(c.told));
        EXPECT_TRUE(query.UpdatesPending());
        EXPECT_EQ(dstest::Rows(*raw, "select * from PRODUCTION order by 1, 2"), before);
        query.CancelUpdates();
    }
}

} // namespace
