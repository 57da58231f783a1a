// Long work told to a progress handler: reading to the last row steps chunk by chunk and stops
// when the handler asks, keeping the rows read; a post steps row by row to its end and cannot
// be stopped. Every Begin has its End, also when the work fails.
#include <gtest/gtest.h>

#include <vector>

#include "platform/db/Progress.h"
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
    std::size_t stopAt = 0;  // Step answers false from this count on; 0: never
};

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
    rec.stopAt = 1;  // asked to stop at once, and ignored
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
    EXPECT_FALSE(query.UpdatesPending());
    EXPECT_EQ(raw->Scalar("select count(*) from PRODUCTION where KOLIC >= 1000").toInt(), 25);
}

TEST_F(Progress, AFailedPostEndsItsWork)
{
    query.Open();
    Recorder rec;
    const QVariant kodtov = query.FieldByName("KODTOV")->Value();
    const QVariant kodpostavsc = query.FieldByName("KODPOSTAVSC")->Value();
    query.Append();  // a key the server has: refused
    query.FieldByName("KODTOV")->SetValue(kodtov);
    query.FieldByName("KODPOSTAVSC")->SetValue(kodpostavsc);
    query.FieldByName("KOLIC")->SetValue(1);
    query.Post();
    EXPECT_THROW(Apply(), DatabaseError);
    EXPECT_EQ(rec.depth, 0);
    EXPECT_EQ(rec.outer, progress::Work::Post);
}

} // namespace
