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

class FetchMemoryTest : public dstest::NumberedDeliveriesTest {
protected:
    FetchMemoryTest() : NumberedDeliveriesTest(kRows) {}

    void SetUp() override
    {
        NumberedDeliveriesTest::SetUp();
        ASSERT_EQ(query.RecordCount(), 1000);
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
