// Memory that runs out while the deliveries are fetched. The row buffer's chunks are allocated
// with new[]; this file's new[] can be told to fail once, as an exhausted heap would.

#include <cstdlib>
#include <new>

#include "tests/db/dataset_fixture.h"

namespace {

// The next new[] of at least this many bytes on this thread fails (0: none fails).
thread_local std::size_t t_failAtLeast = 0;

void* AllocateArray(std::size_t n)
{
    if (t_failAtLeast != 0 && n >= t_failAtLeast) {
        t_failAtLeast = 0;
        throw std::bad_alloc();
    }
    void* p = std::malloc(n == 0 ? 1 : n);
    if (!p) {
        throw std::bad_alloc();
    }
    return p;
}

} // namespace

void* operator new[](std::size_t n)
{
    return AllocateArray(n);
}

void operator delete[](void* p) noexcept
{
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

constexpr int kRows = 2500;

class FetchMemoryTest : public dstest::StoreTest {
protected:
    FetchMemoryTest() : StoreTest(false) {}

    void SetUp() override
    {
        StoreTest::SetUp();
        raw->Execute(QStringLiteral("execute block as declare i integer = 0; begin "
                                    "while (i < %1) do begin "
                                    "insert into PRODUCTION (KODTOV, KODPOSTAVSC, KOLIC) values (1, :i, :i); "
                                    "i = i + 1; end end")
                         .arg(kRows));
        // in the order of the key, so that row r is the delivery with supplier r
        query.SetSQL({QStringLiteral("select * from PRODUCTION order by KODPOSTAVSC")});
        query.Open();
        ASSERT_EQ(query.RecordCount(), 1000);
    }

    // The supplier of each row the dataset holds.
    std::vector<int> Suppliers()
    {
        std::vector<int> out;
        const int field = query.FieldByName(QStringLiteral("KODPOSTAVSC"))->Index();
        for (int r = 0; r < query.RecordCount(); ++r) {
            out.push_back(query.Value(r, field).toInt());
        }
        return out;
    }

    static std::vector<int> Sequence(int n)
    {
        std::vector<int> out;
        for (int i = 0; i < n; ++i) {
            out.push_back(i);
        }
        return out;
    }
};

TEST_F(FetchMemoryTest, AChunkThatCannotBeAllocatedLeavesTheRowsAndTheCursorAsTheyWere)
{
    // one chunk is 1000 records of five columns: far above anything else a fetch allocates
    t_failAtLeast = 16 * 1024;
    EXPECT_THROW(query.FetchMore(), std::bad_alloc);
    EXPECT_EQ(t_failAtLeast, 0u) << "the chunk was never asked for";
    EXPECT_EQ(Suppliers(), Sequence(1000)) << "no row dropped or repeated";

    // the retry reads on from where the buffer ends, and every row is where the order says
    query.FetchMore();
    query.FetchMore();
    EXPECT_FALSE(query.CanFetchMore());
    EXPECT_EQ(Suppliers(), Sequence(kRows));

    // an edit of the 1000th row goes to that row
    query.MoveTo(999);
    query.FieldByName(QStringLiteral("KOLIC"))->SetText(QStringLiteral("-77"));
    query.Post();
    Apply();
    EXPECT_EQ(dstest::Rows(*raw, QStringLiteral("select KODPOSTAVSC from PRODUCTION where KOLIC = -77")),
              QStringList{QStringLiteral("999")});
    EXPECT_EQ(dstest::Rows(*raw, QStringLiteral("select count(*) from PRODUCTION where KOLIC <> KODPOSTAVSC")),
              QStringList{QStringLiteral("1")});
}

} // namespace
