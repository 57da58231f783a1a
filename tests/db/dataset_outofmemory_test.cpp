// Memory that runs out in the middle of a fetch, an edit or a post, on any allocation: this
// file's operator new can be told to fail once, on the n-th allocation of this thread from the
// moment it is armed, and every n is tried in turn until the step gets through without reaching
// it. Whatever n is, the step either completes or fails with OutOfMemory and leaves the rows, the
// edit and the server (seen from a second attachment) as before it; then it can be done again.

#include <cstdlib>
#include <new>

#include "platform/core/Memory.h"
#include "tests/db/dataset_fixture.h"

namespace {

thread_local long t_countdown = 0;   // allocations left before the one that fails; 0: none fails
thread_local long t_allocations = 0; // counted since armed

[[maybe_unused]] void* Allocate(std::size_t n)
{
    ++t_allocations;
    if (t_countdown > 0 && --t_countdown == 0) {
        throw std::bad_alloc();
    }
    void* p = std::malloc(n == 0 ? 1 : n);
    if (!p) {
        throw std::bad_alloc();
    }
    return p;
}

// The allocation after `before` more fails (once).
void FailAfter(long before)
{
    t_allocations = 0;
    t_countdown = before + 1;
}

// Disarms; whether the failure was reached.
bool Disarm()
{
    const bool reached = t_countdown == 0;
    t_countdown = 0;
    return reached;
}

} // namespace

// AddressSanitizer brings its own operator new and delete, and a memory block can then pass from
// one pair to the other (Qt's parser frees with ours what it got from the sanitizer's): under it
// these are left out, and the tests skip.
#ifndef __SANITIZE_ADDRESS__
void* operator new(std::size_t n)
{
    return Allocate(n);
}
void* operator new[](std::size_t n)
{
    return Allocate(n);
}
// The nothrow forms as the library's own behave, through the ones above: memory they give is
// freed by the deletes below, also under AddressSanitizer, whose own forms would not match.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    try {
        return Allocate(n);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept
{
    try {
        return Allocate(n);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
#endif

namespace {

using dstest::Rows;

// The last chunk one row short of full: of two rows a post inserts, the first is read back into
// it and the second needs a chunk of its own.
constexpr int kRows = 2999;
constexpr long kGiveUp = 5000; // a step that allocates more than this is a fault of its own

class OutOfMemoryTest : public dstest::NumberedDeliveriesTest {
protected:
    OutOfMemoryTest() : NumberedDeliveriesTest(kRows) {}

    void SetUp() override
    {
#ifdef __SANITIZE_ADDRESS__
        GTEST_SKIP() << "the failing operator new is left out under AddressSanitizer";
#endif
        NumberedDeliveriesTest::SetUp();
    }

    // Runs step with the allocation after `before` failing. A failure must be OutOfMemory (the
    // data layer undid the step), nothing else; a step may also pass a failed allocation by
    // (a log line given up, say) and complete. Returns whether it failed; `reached` tells whether
    // the allocation that fails came at all, so that later ones are still worth trying.
    static bool FailsWith(long before, const std::function<void()>& step, bool& reached)
    {
        FailAfter(before);
        bool failed = false;
        try {
            step();
        } catch (const memory::OutOfMemory&) {
            failed = true;
        } catch (const std::exception& e) {
            Disarm();
            ADD_FAILURE() << "allocation " << before + 1 << ": not an undone step: " << e.what();
            reached = false;
            return true;
        }
        reached = Disarm();
        EXPECT_TRUE(reached || !failed) << "allocation " << before + 1;
        return failed;
    }

    QString Production()
    {
        return Rows(*raw, "select KODPOSTAVSC, KOLIC from PRODUCTION order by 1").join(u';');
    }
};

TEST_F(OutOfMemoryTest, AFetchThatFailsOnAnyAllocationLeavesTheRowsAndReadsOnFromThere)
{
    long n = 0;
    for (; n < kGiveUp; ++n) {
        query.Close();
        query.Open();
        ASSERT_EQ(query.RecordCount(), 1000);
        bool reached = false;
        FailsWith(
            n, [&] { query.FetchMore(); }, reached);
        const std::vector<int> held = Suppliers();
        ASSERT_EQ(held, Sequence(static_cast<int>(held.size()))) << "allocation " << n + 1;
        while (query.CanFetchMore()) {
            query.FetchMore();
        }
        ASSERT_EQ(Suppliers(), Sequence(kRows)) << "allocation " << n + 1;
        if (!reached) {
            break;
        }
    }
    EXPECT_GT(n, 0) << "the fetch allocates nothing";
    EXPECT_LT(n, kGiveUp);
}

TEST_F(OutOfMemoryTest, AnEditThatFailsOnAnyAllocationIsEitherCachedWholeOrNotAtAll)
{
    const int kolic = query.FieldByName(QStringLiteral("KOLIC"))->Index();
    long n = 0;
    int expected = 7; // KOLIC of supplier 7, as the server has it
    for (; n < kGiveUp; ++n) {
        Locate(query, "KODPOSTAVSC", 7);
        const int value = -static_cast<int>(n) - 1;
        bool reached = false;
        const bool failed = FailsWith(
            n,
            [&] {
                query.FieldByName(QStringLiteral("KOLIC"))->SetText(QString::number(value));
                query.Post();
            },
            reached);
        if (failed) {
            // what was taken stays in edit, or nothing at all
            query.Cancel();
            EXPECT_FALSE(query.UpdatesPending()) << "allocation " << n + 1;
        } else {
            EXPECT_TRUE(query.UpdatesPending());
            expected = value;
        }
        EXPECT_EQ(query.Value(7, kolic).toInt(), failed ? expected : value) << "allocation " << n + 1;
        Apply();
        ASSERT_EQ(raw->Scalar("select KOLIC from PRODUCTION where KODPOSTAVSC = 7").toInt(), expected)
            << "allocation " << n + 1;
        ASSERT_EQ(raw->Scalar("select count(*) from PRODUCTION where KOLIC <> KODPOSTAVSC").toInt(),
                  expected == 7 ? 0 : 1);
        if (!reached) {
            break;
        }
    }
    EXPECT_GT(n, 0);
    EXPECT_LT(n, kGiveUp);
}

// Whatever allocation fails, a post the server committed is told as done and shows as applied;
// one told as failed left nothing on the server and keeps its changes for the next try.
TEST_F(OutOfMemoryTest, APostThatFailsOnAnyAllocationWritesNothingAndCanBeMadeAgain)
{
    const QString before = Production();
    std::vector<int> applied = Sequence(kRows);
    applied.erase(applied.begin() + 11);
    applied.push_back(5000);
    applied.push_back(5001);
    long n = 0;
    for (; n < kGiveUp; ++n) {
        query.Close();
        query.Open();
        // a modification, a deletion and an insertion
        Locate(query, "KODPOSTAVSC", 10);
        query.FieldByName(QStringLiteral("KOLIC"))->SetText(QStringLiteral("-10"));
        query.Post();
        Locate(query, "KODPOSTAVSC", 11);
        query.Delete();
        for (const char* supplier : {"5000", "5001"}) {
            query.Append();
            query.FieldByName(QStringLiteral("KODTOV"))->SetText(QStringLiteral("1"));
            query.FieldByName(QStringLiteral("KODPOSTAVSC"))->SetText(QString::fromLatin1(supplier));
            query.Post();
        }

        const std::vector<TIBCustomDataSet*> both{&query, &table}; // not the test's own allocation
        bool reached = false;
        const bool failed = FailsWith(
            n, [&] { db.ApplyUpdates(both); }, reached);
        if (failed) {
            ASSERT_EQ(Production(), before) << "allocation " << n + 1 << ": a half-done post";
            ASSERT_EQ(query.PendingCount(), 4) << "allocation " << n + 1;
            Apply(); // the same changes, once memory is back
        }
        ASSERT_EQ(raw->Scalar("select count(*) from PRODUCTION").toInt(), kRows + 1) << "allocation " << n + 1;
        ASSERT_EQ(raw->Scalar("select KOLIC from PRODUCTION where KODPOSTAVSC = 10").toInt(), -10);
        ASSERT_EQ(raw->Scalar("select count(*) from PRODUCTION where KODPOSTAVSC in (11, 5000, 5001)").toInt(), 2);
        // the rows as the server holds them now, nothing left to write
        EXPECT_FALSE(query.UpdatesPending()) << "allocation " << n + 1;
        ASSERT_EQ(Suppliers(), applied) << "allocation " << n + 1;
        EXPECT_EQ(query.Value(10, query.FieldByName(QStringLiteral("KOLIC"))->Index()).toInt(), -10);
        for (int r = 0; r < query.RecordCount(); ++r) {
            ASSERT_EQ(query.UpdateStatus(r), TUpdateStatus::usUnmodified) << "allocation " << n + 1 << ", row " << r;
        }
        raw->Execute("update PRODUCTION set KOLIC = 10 where KODPOSTAVSC = 10");
        raw->Execute("delete from PRODUCTION where KODPOSTAVSC in (5000, 5001)");
        raw->Execute("insert into PRODUCTION (KODTOV, KODPOSTAVSC, KOLIC) values (1, 11, 11)");
        if (!reached) {
            break;
        }
    }
    EXPECT_GT(n, 0);
    EXPECT_LT(n, kGiveUp);
}

} // namespace
