// The row store on its own: no server needed.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/db/rows/PendingIndex.h"
#include "platform/db/rows/RowBuffer.h"

// Exercises the containers that keep a dataset's rows and their order in memory, each on its own.
// The larger tests apply every operation both to a plain standard container and to the structure
// under test, then compare the two position by position, at each operation or at intervals. The
// operations come from fixed tables or a seeded generator, so a failure repeats on the next run.
// Each operation works on the state the earlier ones left, so changing one table entry shifts what
// the later ones meet.
TEST(RowBuffer, GrowsByChunksWithoutMovingRecords)
{
    // Records of 34 bytes, 1000 to a chunk; no chunk exists before the first Append.
    RowBuffer buf(34, 1000);
    EXPECT_EQ(buf.Capacity(), 0u);
    std::vector<const std::uint8_t*> addresses;
    for (int i = 0; i < 2500; ++i) {
        std::uint8_t* rec = buf.Append();
        EXPECT_EQ(rec[0], 0) << "records come zero-filled";
        // The number goes in by memcpy because a 34-byte record need not start on an int boundary.
        std::memcpy(rec, &i, sizeof i);
        addresses.push_back(rec);
    }
    EXPECT_EQ(buf.Size(), 2500u);
    // 2500 records fill two chunks and half of a third, which gives the capacity of 3000.
    EXPECT_EQ(buf.ChunkCount(), 3u);
    EXPECT_EQ(buf.Capacity(), 3000u);
    // 999 and 1000 lie on either side of the first chunk's edge. Equal addresses show that adding
    // chunks left the earlier records in place, so pointers from Append stay usable while the
    // buffer grows.
    for (int i : {0, 999, 1000, 2499}) {
        EXPECT_EQ(buf.At(static_cast<std::size_t>(i)), addresses[static_cast<std::size_t>(i)])
            << "record " << i << " moved";
        int v = -1;
        std::memcpy(&v, buf.At(static_cast<std::size_t>(i)), sizeof v);
        EXPECT_EQ(v, i);
    }
    // The bound is the number of records and not the capacity: 2500 lies inside the third chunk
    // but was not appended.
    EXPECT_ANY_THROW(buf.At(2500));
    buf.Clear();
    EXPECT_EQ(buf.Size(), 0u);
    EXPECT_EQ(buf.ChunkCount(), 0u);
}

TEST(PendingIndex, FollowsTheRowsAsTheyGoInAndOutOfTheOrder)
{
    // The index holds positions, not rows, so it has to be told of each row that enters or leaves
    // the order; otherwise its entries would point at neighbouring rows.
    PendingIndex pending;
    EXPECT_TRUE(pending.Empty());
    for (std::uint32_t pos : {7u, 2u, 9u, 4u}) {
        pending.Add(pos);
    }
    EXPECT_EQ(pending.Sorted(), (std::vector<std::uint32_t>{2, 4, 7, 9}))
        << "ascending, whatever the order of the edits";
    // Positions from 4 on move up by one, so 4, 7 and 9 become 5, 8 and 10 while 2 stays.
    pending.Inserted(4); // a new row before the one at 4
    EXPECT_EQ(pending.Sorted(), (std::vector<std::uint32_t>{2, 5, 8, 10}));
    pending.Erased(3); // a row that was not pending goes
    EXPECT_EQ(pending.Sorted(), (std::vector<std::uint32_t>{2, 4, 7, 9}));
    // The entry equal to the erased position is dropped and those above move down: 7 goes and 9
    // becomes 8.
    pending.Erased(7); // a pending one goes
    EXPECT_EQ(pending.Sorted(), (std::vector<std::uint32_t>{2, 4, 8}));
    // Smaller than every position held, so it has to come out first although it was added last.
    pending.Add(0);
    pending.Inserted(20); // after every pending row: none moves
    EXPECT_EQ(pending.Sorted(), (std::vector<std::uint32_t>{0, 2, 4, 8}));
    EXPECT_EQ(pending.Size(), 4u);
    pending.Clear();
    EXPECT_TRUE(pending.Empty());
    EXPECT_TRUE(pending.Sorted().empty());
}

#include <cstdint>
#include <random>
#include <string>

#include "platform/db/rows/VisibleIndex.h"

namespace {

// Every position's visible index and every visible one's position, as a plain scan finds them.
void ExpectSameAsScan(const VisibleIndex& index, const std::vector<bool>& flags, const std::string& where)
{
    // A fatal failure leaves only this helper; the calling test goes on to its next operation.
    ASSERT_EQ(index.Size(), flags.size()) << where;
    std::size_t k = 0;
    for (std::size_t i = 0; i < flags.size(); ++i) {
        // k is the number of visible positions passed so far. With flags 1, 0, 1, position 2 has
        // CountBefore 1, and Find(1) must lead back to 2.
        ASSERT_EQ(index.CountBefore(i), k) << where << ", position " << i;
        if (flags[i]) {
            ASSERT_EQ(index.Find(k), i) << where << ", visible " << k;
            ++k;
        }
    }
    ASSERT_EQ(index.VisibleCount(), k) << where;
    // k now equals the visible count, one past the last valid argument, and Find has to throw
    // there, also when nothing is visible.
    EXPECT_ANY_THROW(index.Find(k)) << where;
}

} // namespace

// Operations at the edges of a word and of a block, a block emptied and filled again until it
// splits, each checked against a plain list of flags.
TEST(VisibleIndex, KeepsToAPlainListAtWordAndBlockEdges)
{
    enum Kind { kInsert, kErase, kHide, kShow, kPush };
    struct Op {
        Kind kind;
        std::size_t pos; // SIZE_MAX: the last position (or the end, for an insert)
        // Read only by kInsert and kPush; the other kinds ignore it.
        bool visible;
        int times;
    };
    constexpr std::size_t kLast = SIZE_MAX;
    // The length runs from 2100 through 2101 after the single steps at the edges, down to 1001
    // after the long erase, up to 6265 after the pushes, and ends at 4217. The erase at 1000 needs
    // at least 2100 positions before it, so the earlier entries cannot shrink the list further.
    const Op ops[] = {
        {kInsert, 0, false, 1},      {kInsert, 63, true, 1},      {kInsert, 64, false, 1},   {kInsert, 1023, true, 1},
        {kInsert, 1024, true, 1},    {kInsert, kLast, false, 1},  {kErase, 0, false, 1},     {kErase, 63, false, 1},
        {kErase, 64, false, 1},      {kErase, 1024, false, 1},    {kErase, kLast, false, 1}, {kHide, 1023, false, 1},
        {kShow, 1022, false, 1},     {kErase, 1000, false, 1100}, // a whole block and more go
        {kInsert, 1000, true, 2200},                              // into one spot until blocks split
        {kInsert, 999, false, 64},   {kPush, 0, true, 3000},      {kErase, 0, false, 2048},
    };
    std::vector<bool> flags(2100);
    for (std::size_t i = 0; i < flags.size(); ++i) {
        // Two of three positions are visible, so a position and its visible index differ almost
        // from the start.
        flags[i] = i % 3 != 0;
    }
    VisibleIndex index;
    // bool(...) turns the proxy that vector<bool> returns into a real bool, so the lambda does not
    // hand out a reference into the vector.
    index.Build(flags.size(), [&](std::size_t i) { return bool(flags[i]); });
    ExpectSameAsScan(index, flags, "built");
    int step = 0;
    for (const Op& op : ops) {
        for (int t = 0; t < op.times; ++t) {
            // An insert may go to the end itself, one past the last position. The other branch
            // needs a list that is not empty, which the table keeps to.
            const std::size_t last = op.kind == kInsert ? flags.size() : flags.size() - 1;
            const std::size_t pos = op.pos == kLast ? last : op.pos;
            const auto at = flags.begin() + static_cast<std::ptrdiff_t>(pos);
            switch (op.kind) {
            case kInsert:
                flags.insert(at, op.visible);
                index.Insert(pos, op.visible);
                break;
            case kErase:
                flags.erase(at);
                index.Erase(pos);
                break;
            case kHide:
                // Guards the table: Hide is called only on a visible position and Show only on a
                // hidden one.
                ASSERT_TRUE(flags[pos]);
                flags[pos] = false;
                index.Hide(pos);
                break;
            case kShow:
                ASSERT_FALSE(flags[pos]);
                flags[pos] = true;
                index.Show(pos);
                break;
            case kPush:
                flags.push_back(op.visible);
                index.PushBack(op.visible);
                break;
            }
        }
        // The scan runs once per table entry, after all its repetitions, as a scan after each of
        // the thousands of single steps would be slow.
        ExpectSameAsScan(index, flags, "operation " + std::to_string(step++));
    }
}

// Against a plain list of flags: hiding, showing, adding at the end, and putting in and taking out
// anywhere, across blocks that fill up and split, always find the same k-th visible position.
TEST(VisibleIndex, FindsTheKthVisiblePositionAsAPlainScanDoes)
{
    // A fixed seed gives the same sequence of operations on each run.
    std::mt19937 rng(7);
    std::vector<bool> flags(600);
    for (std::size_t i = 0; i < flags.size(); ++i) {
        flags[i] = rng() % 3 != 0;
    }
    VisibleIndex index;
    index.Build(flags.size(), [&](std::size_t i) { return bool(flags[i]); });
    // Pushes, inserts and erases each take about a fifth of the steps, so the list grows by about
    // one position in five steps, from 600 to around 3000. The size check at the end depends on
    // this count.
    for (int step = 0; step < 12000; ++step) {
        const unsigned op = rng() % 5;
        // The modulo needs a list that is not empty; the size condition on the erase below keeps
        // at least one position.
        const std::size_t pos = rng() % flags.size();
        // When the drawn position is already hidden the step does nothing, since no other branch
        // takes op 0; showing a visible one is skipped likewise.
        if (op == 0 && flags[pos]) {
            flags[pos] = false;
            index.Hide(pos);
        } else if (op == 1 && !flags[pos]) {
            flags[pos] = true;
            index.Show(pos);
        } else if (op == 2) {
            const bool v = rng() % 2 != 0;
            flags.push_back(v);
            index.PushBack(v);
        } else if (op == 3) {
            // mostly into one stretch, so that a block fills up and splits
            const std::size_t at = rng() % 4 != 0 ? std::min(flags.size(), std::size_t{300}) : pos;
            const bool v = rng() % 2 != 0;
            flags.insert(flags.begin() + static_cast<std::ptrdiff_t>(at), v);
            index.Insert(at, v);
        } else if (op == 4 && flags.size() > 1) {
            flags.erase(flags.begin() + static_cast<std::ptrdiff_t>(pos));
            index.Erase(pos);
        }
        ASSERT_EQ(index.Size(), flags.size());
        // The size is compared at each step, the contents only at each 97th, because collecting
        // the visible positions walks the whole list.
        if (step % 97 == 0) {
            std::vector<std::size_t> visible;
            for (std::size_t i = 0; i < flags.size(); ++i) {
                if (flags[i]) {
                    visible.push_back(i);
                }
            }
            ASSERT_EQ(index.VisibleCount(), visible.size()) << "step " << step;
            // k goes in steps of 13, and Find and CountBefore are checked as inverses at the same
            // position.
            for (std::size_t k = 0; k < visible.size(); k += 13) {
                ASSERT_EQ(index.Find(k), visible[k]) << "step " << step << ", k " << k;
                ASSERT_EQ(index.CountBefore(visible[k]), k) << "step " << step << ", k " << k;
            }
            EXPECT_ANY_THROW(index.Find(visible.size()));
        }
    }
    EXPECT_GT(flags.size(), 2048u) << "more than a block holds: blocks filled up and split";
}

#include <deque>

#include "platform/db/rows/RowOrder.h"

// Against a plain list of slots: every kind of slot (as read, modified, inserted in progress and
// posted, deleted, gone) set, put in, taken out and changed back, at the ends and in between; the
// table of changed rows holds only what is not as read, and is empty again once every row is.
TEST(RowOrder, HoldsWhatAPlainListOfSlotsHolds)
{
    using Slot = RowOrder::Slot;
    constexpr std::uint32_t kNone = RowOrder::kNone;
    const Slot asRead{7, kNone, TUpdateStatus::usUnmodified};
    const Slot modified{7, 3, TUpdateStatus::usModified};
    const Slot inserting{kNone, kNone, TUpdateStatus::usInserted};
    const Slot inserted{kNone, 4, TUpdateStatus::usInserted};
    const Slot deleted{7, kNone, TUpdateStatus::usDeleted};
    const Slot gone{kNone, kNone, TUpdateStatus::usDeleted};
    // Its record number has the top bit set. The count below treats such a slot as changed
    // although its status is unmodified.
    const Slot farRecord{0x90000000u, kNone, TUpdateStatus::usUnmodified};

    enum Kind { kPush, kPop, kInsert, kErase, kSet };
    struct Op {
        Kind kind;
        std::size_t pos; // SIZE_MAX: the last position (or the end, for an insert)
        Slot slot;
    };
    constexpr std::size_t kLast = SIZE_MAX;
    // The order ends as four rows as read and one gone, so the final count of changed rows is zero
    // although one slot is not as read.
    const Op ops[] = {
        {kPush, 0, asRead},    {kPush, 0, modified},   {kPush, 0, inserting}, {kInsert, 0, inserted},
        {kInsert, 2, deleted}, {kInsert, kLast, gone}, {kSet, 1, asRead},     {kSet, 0, modified},
        {kSet, 3, gone},       {kSet, 3, inserted},    {kErase, 2, {}},       {kPush, 0, farRecord},
        {kSet, kLast, asRead}, {kPop, 0, {}},          {kErase, 0, {}},       {kInsert, 1, deleted},
        {kSet, 1, deleted},    {kSet, 2, modified},    {kSet, 0, asRead},     {kSet, 1, asRead},
        {kSet, 2, asRead},     {kSet, 3, asRead},      {kSet, 0, modified},   {kSet, 1, inserted},
        {kSet, 0, asRead},     {kSet, 2, deleted},     {kSet, 3, modified},   {kSet, 0, asRead},
        {kSet, 1, asRead},     {kSet, 2, asRead},      {kSet, 3, asRead},
    };
    std::deque<Slot> plain;
    RowOrder order;
    // A slot with its own record number each, so that a mix-up of two positions shows.
    std::uint32_t serial = 0;
    // The serial rises with each operation, so the second one stores record 2 and edit 2. Slots
    // without a record or edit keep kNone, and the far record keeps its number, as its size is
    // what it tests.
    auto numbered = [&](Slot s) {
        ++serial;
        if (s.rec != kNone && s.rec != farRecord.rec) {
            s.rec = serial;
        }
        if (s.edit != kNone) {
            s.edit = serial;
        }
        return s;
    };
    int step = 0;
    for (const Op& op : ops) {
        // Insert and push may use the size itself as position, the rest need an existing one, so
        // they must not meet an empty list.
        const std::size_t last = op.kind == kInsert || op.kind == kPush ? plain.size() : plain.size() - 1;
        const std::size_t pos = op.pos == kLast ? last : op.pos;
        const Slot slot = numbered(op.slot);
        switch (op.kind) {
        case kPush:
            plain.push_back(slot);
            order.PushBack(slot);
            break;
        case kPop:
            plain.pop_back();
            order.PopBack();
            break;
        case kInsert:
            plain.insert(plain.begin() + static_cast<std::ptrdiff_t>(pos), slot);
            order.Insert(pos, slot);
            break;
        case kErase:
            plain.erase(plain.begin() + static_cast<std::ptrdiff_t>(pos));
            order.Erase(pos);
            break;
        case kSet:
            plain[pos] = slot;
            order.Set(pos, slot);
            break;
        }
        ASSERT_EQ(order.Size(), plain.size()) << "operation " << step;
        std::size_t changed = 0;
        for (std::size_t i = 0; i < plain.size(); ++i) {
            EXPECT_EQ(order[i], plain[i]) << "operation " << step << ", position " << i;
            EXPECT_EQ(order.Status(i), plain[i].status) << "operation " << step << ", position " << i;
            // The model's rule for a row outside the table of changed rows: unmodified, without an
            // edit, and with a record number below 0x80000000.
            const bool asReadOnly =
                plain[i].status == TUpdateStatus::usUnmodified && plain[i].edit == kNone && plain[i].rec < 0x80000000u;
            // A gone slot is not counted either, though it still takes up a position.
            changed += asReadOnly || plain[i].Gone() ? 0 : 1;
        }
        EXPECT_EQ(order.ChangedCount(), changed) << "operation " << step;
        ++step;
    }
    EXPECT_EQ(order.ChangedCount(), 0u) << "every row is as read again";
    // Insert at Size() is an append and allowed; one further leaves a gap and must throw.
    EXPECT_ANY_THROW(order.Insert(order.Size() + 1, asRead));
    RowOrder other;
    other.PushBack(modified);
    // After the swap this order holds the single modified row, and its former rows are in the
    // other.
    order.Swap(other);
    EXPECT_EQ(order.Size(), 1u);
    EXPECT_EQ(order[0], modified);
    order.Clear();
    EXPECT_TRUE(order.Empty());
    EXPECT_EQ(order.ChangedCount(), 0u);
}

// Rows as fetched (each its own position's record) and what is done to them afterwards, against
// a plain list of slots: edits inside and after the leading rows as fetched, changes marked
// applied there (their record again, another record, gone), rows put in and taken out inside
// them, at their end and after them, and the order grown again by more rows as fetched.
TEST(RowOrder, RowsAsFetchedHoldWhatAPlainListHolds)
{
    using Slot = RowOrder::Slot;
    constexpr std::uint32_t kNone = RowOrder::kNone;
    // Replaced by a real number before a slot reaches either list, so the order under test does
    // not see it.
    constexpr std::uint32_t kOwn = 0x7ffffff0u; // stands for the position's own record
    const Slot own{kOwn, kNone, TUpdateStatus::usUnmodified};
    const Slot modified{kOwn, 50, TUpdateStatus::usModified};
    const Slot inserted{kNone, 51, TUpdateStatus::usInserted};
    const Slot deleted{kOwn, kNone, TUpdateStatus::usDeleted};
    const Slot gone{kNone, kNone, TUpdateStatus::usDeleted};
    const Slot other{40, kNone, TUpdateStatus::usUnmodified};

    enum Kind { kFetch, kPop, kInsert, kErase, kSet, kApplied };
    struct Op {
        Kind kind;
        std::size_t pos; // kFetch: how many rows; kApplied: the record (kOwn, kNone or another)
        Slot slot;
        // Used by kApplied alone, whose pos names the row and whose rec names the record it ends
        // up with.
        std::uint32_t rec = 0;
    };
    struct Case {
        const char* name;
        std::vector<Op> ops;
    };
    // Each case starts from an empty order. The last one pops every row, so the refusals checked
    // after its operations run on an empty order too.
    const Case cases[] = {
        {"edits inside the rows as fetched, and back",
         {{kFetch, 8, {}},
          {kSet, 2, modified},
          {kSet, 5, deleted},
          {kSet, 0, other},
          {kSet, 2, own},
          {kSet, 5, modified},
          {kSet, 5, own},
          {kSet, 0, own},
          {kFetch, 3, {}}}},
        {"changes marked applied",
         {{kFetch, 6, {}},
          {kSet, 1, modified},
          {kSet, 3, deleted},
          {kSet, 4, modified},
          {kApplied, 1, {}, kOwn},
          {kApplied, 3, {}, kNone},
          {kApplied, 4, {}, 30},
          {kFetch, 2, {}},
          {kSet, 4, own}}},
        {"rows put in and taken out",
         {{kFetch, 6, {}},
          {kSet, 4, modified},
          {kInsert, 2, inserted},
          {kSet, 5, deleted},
          {kFetch, 2, {}},
          {kErase, 0, {}},
          {kInsert, 8, inserted},
          {kPop, 0, {}},
          {kErase, 2, {}}}},
        {"a row put in or taken out after a change",
         {{kFetch, 6, {}},
          {kSet, 1, modified},
          {kSet, 2, gone},
          {kInsert, 4, inserted},
          {kSet, 1, own},
          {kFetch, 1, {}},
          {kSet, 0, deleted},
          {kErase, 3, {}},
          {kFetch, 2, {}}}},
        {"a row taken out of the rows as fetched alone",
         {{kFetch, 5, {}}, {kSet, 0, modified}, {kErase, 1, {}}, {kFetch, 2, {}}, {kErase, 0, {}}}},
        {"the end of the rows as fetched",
         {{kFetch, 4, {}},
          {kSet, 3, modified},
          {kPop, 0, {}},
          {kInsert, 3, own},
          {kInsert, 4, inserted},
          {kFetch, 2, {}},
          {kErase, 4, {}},
          {kPop, 0, {}},
          {kPop, 0, {}},
          {kErase, 3, {}},
          {kSet, 1, gone},
          {kFetch, 3, {}},
          {kPop, 0, {}},
          {kPop, 0, {}},
          {kPop, 0, {}},
          {kPop, 0, {}},
          {kPop, 0, {}},
          {kPop, 0, {}}}},
    };
    for (const Case& c : cases) {
        std::deque<Slot> plain;
        RowOrder order;
        // Counts on regardless of rows put in or taken out. In the third case one row is inserted
        // among six, so record 6 lands at position 7 and records no longer equal positions from
        // there on.
        std::uint32_t fetched = 0; // the next record as fetched
        int step = 0;
        for (const Op& op : c.ops) {
            const std::size_t pos = op.pos;
            Slot slot = op.slot;
            // An own slot takes the number of its position, so inserting one at position 3 after
            // popping the fourth row restores record 3.
            if (slot.rec == kOwn) {
                slot.rec = static_cast<std::uint32_t>(pos);
            }
            switch (op.kind) {
            case kFetch:
                for (std::size_t i = 0; i < op.pos; ++i) {
                    const Slot read{fetched++, kNone, TUpdateStatus::usUnmodified};
                    plain.push_back(read);
                    order.PushBack(read);
                }
                break;
            case kPop:
                plain.pop_back();
                order.PopBack();
                break;
            case kInsert:
                plain.insert(plain.begin() + static_cast<std::ptrdiff_t>(pos), slot);
                order.Insert(pos, slot);
                break;
            case kErase:
                plain.erase(plain.begin() + static_cast<std::ptrdiff_t>(pos));
                order.Erase(pos);
                break;
            case kSet:
                plain[pos] = slot;
                order.Set(pos, slot);
                break;
            case kApplied: {
                const std::uint32_t rec = op.rec == kOwn ? static_cast<std::uint32_t>(pos) : op.rec;
                // A row marked applied loses its edit and counts as read again, whichever record
                // it now has; with kNone it is gone but keeps its position, so the size does not
                // change.
                plain[pos] = rec == kNone ? gone : Slot{rec, kNone, TUpdateStatus::usUnmodified};
                order.SetApplied(pos, rec);
                break;
            }
            }
            ASSERT_EQ(order.Size(), plain.size()) << c.name << ", operation " << step;
            std::size_t changed = 0;
            for (std::size_t i = 0; i < plain.size(); ++i) {
                EXPECT_EQ(order[i], plain[i]) << c.name << ", operation " << step << ", position " << i;
                EXPECT_EQ(order.Status(i), plain[i].status) << c.name << ", operation " << step << ", position " << i;
                // No test of the top bit is needed here, since the records in this test are small.
                // Record 40 at position 0 counts as unchanged as well, although it is not that
                // position's own.
                const bool asRead = plain[i].status == TUpdateStatus::usUnmodified && plain[i].edit == kNone;
                changed += asRead || plain[i].Gone() ? 0 : 1;
            }
            EXPECT_EQ(order.ChangedCount(), changed) << c.name << ", operation " << step;
            ++step;
        }
        // Set and Erase need an existing row, so Size() is already out of range for them, unlike
        // for Insert.
        EXPECT_ANY_THROW(order.Set(order.Size(), own)) << c.name;
        EXPECT_ANY_THROW(order.Erase(order.Size())) << c.name;
    }
}
