// The rows of a dataset and their cached changes on their own, with no server: sequences of
// edits, each step held against a plain list of rows that says what the user should see.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/db/rows/RowStore.h"

namespace {

// A record is one int; a row entered here holds kBlank until something is typed into it.
constexpr std::size_t kRecord = sizeof(std::int32_t);
// Stands apart from every value these tests use: fetched values count up from 100 and typed or
// served ones are zero or more, so a shown -1 can only be a row nobody has typed into.
constexpr std::int32_t kBlank = -1;

std::int32_t ValueOf(const std::uint8_t* rec)
{
    std::int32_t v;
    // Copied byte by byte because a record is a plain byte pointer with no promise of int
    // alignment; reading it through a cast pointer would be undefined behaviour.
    std::memcpy(&v, rec, sizeof v);
    return v;
}

void Write(std::uint8_t* rec, std::int32_t v)
{
    std::memcpy(rec, &v, sizeof v);
}

// What the user should see, kept the plain way: every row in its place, hidden ones included.
struct Model {
    // The flags go together in fixed ways: a new row in edit is usInserted with inserting set, and
    // a row whose deletion was written stays usDeleted with gone set and read emptied. Such a row
    // remains in the list until everything is cancelled.
    struct Row {
        std::optional<std::int32_t> read; // as read from the server; none for a row entered here
        std::int32_t now = kBlank;        // as it stands, cached changes included
        TUpdateStatus status = TUpdateStatus::usUnmodified;
        bool gone = false;      // its deletion was written
        bool inserting = false; // the new row in edit, not yet posted
    };
    // The index here is the row's position, which hidden rows share in; a visible row number
    // leaves them out. With the middle one of three rows deleted, visible row 1 is at position 2.
    std::vector<Row> rows;
    int editRow = -1; // a visible row
    // Kept apart from the row's now until the edit is left, so cancelling an edit of an existing
    // row has nothing to restore.
    std::int32_t editValue = kBlank;
    bool touched = false;
    // Records as read found changed on the server, by their value: what the server holds now.
    std::map<std::int32_t, std::optional<std::int32_t>> server;

    bool Visible(const Row& r) const { return r.status != TUpdateStatus::usDeleted; }
    // A new row counts only once posted, and a deletion only until it is written. Both keep a
    // status other than usUnmodified meanwhile, so the status alone does not tell.
    bool Pending(const Row& r) const { return r.status != TUpdateStatus::usUnmodified && !r.inserting && !r.gone; }
    int Count() const
    {
        int n = 0;
        for (const Row& r : rows) {
            n += Visible(r) ? 1 : 0;
        }
        return n;
    }
    // The index in rows of visible row row; rows.size() for the end.
    std::size_t Index(int row) const
    {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // The countdown runs only on visible rows, since the left side is tested first. With
            // position 1 hidden, Index(1) takes row from 1 to 0 at position 0, skips position 1
            // and returns 2.
            if (Visible(rows[i]) && row-- == 0) {
                return i;
            }
        }
        return rows.size();
    }
    std::vector<std::uint32_t> PendingPositions() const
    {
        std::vector<std::uint32_t> out;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (Pending(rows[i])) {
                out.push_back(static_cast<std::uint32_t>(i));
            }
        }
        return out;
    }
};

enum class Do {
    Fetch,     // a rows as read
    Edit,      // row a in edit
    Insert,    // a new row in edit before row a
    Append,    // a new row in edit at the end
    Type,      // a typed into the row in edit
    Leave,     // the row in edit left: posted, or dropped when it is a new row nobody typed into
    Cancel,    // the edit dropped
    Delete,    // row a deleted
    Stale,     // the apply found row a changed on the server, which holds b now (b < 0: gone)
    Serve,     // the apply read row a back after writing it: the server holds b
    Applied,   // the post committed
    CancelAll, // every cached change undone, the stale rows read again
};

// Row numbers in a or b are visible rows as they stand when the step takes effect, so after
// deleting row 1 the same number means the row that followed it.
struct Step {
    Do what;
    int a = 0;
    int b = 0;
};

class Runner {
public:
    Runner() { m_store.Reset(kRecord, 4, Blank()); }

    static std::vector<std::uint8_t> Blank()
    {
        std::vector<std::uint8_t> blank(kRecord);
        Write(blank.data(), kBlank);
        return blank;
    }

    // Does the step to the store and to the model separately, each by its own rules, and compares
    // little here; a disagreement comes out in the Check that follows. The model finds its rows by
    // its own Index, not by asking the store.
    void Run(const Step& s)
    {
        switch (s.what) {
        case Do::Fetch:
            m_store.ReserveRead(static_cast<std::size_t>(s.a));
            for (int i = 0; i < s.a; ++i) {
                // Never restarted, so no two fetched rows share a value. That lets the model's
                // server map use the value as read as a key.
                const std::int32_t v = m_nextRead++;
                std::uint8_t rec[kRecord];
                Write(rec, v);
                m_store.AddRead(rec);
                m_model.rows.push_back({v, v});
            }
            break;
        case Do::Edit:
            m_store.BeginEdit(s.a);
            m_model.editRow = s.a;
            // The edit starts from the cached value, not the one read, so leaving without typing
            // compares equal and changes nothing.
            m_model.editValue = m_model.rows[m_model.Index(s.a)].now;
            m_model.touched = false;
            break;
        case Do::Insert:
        case Do::Append: {
            // Taken before either side grows, so for an append it is the number the new row will
            // get, which the store must return.
            const int row = s.what == Do::Append ? m_model.Count() : s.a;
            if (s.what == Do::Append) {
                EXPECT_EQ(m_store.Append(), row);
            } else {
                m_store.Insert(row);
            }
            // Found before the insertion, it puts the new row straight before the visible one and
            // so behind any hidden rows in between. With position 1 hidden, an insert at visible
            // row 1 lands at position 2. For an append the index is the size of the list, behind
            // hidden rows at the end too.
            const std::size_t at = m_model.Index(row);
            m_model.rows.insert(m_model.rows.begin() + static_cast<std::ptrdiff_t>(at),
                                {std::nullopt, kBlank, TUpdateStatus::usInserted, false, true});
            m_model.editRow = row;
            m_model.editValue = kBlank;
            m_model.touched = false;
            break;
        }
        case Do::Type:
            Write(m_store.EditRecord(), s.a);
            m_model.editValue = s.a;
            m_model.touched = true;
            break;
        case Do::Leave: {
            // The store is asked for its own verdict and the model decides from its own flags
            // below. If the two differ, one keeps the row and the other drops it, and the next
            // Check fails on the counts.
            if (m_store.DroppedWhenLeft()) {
                m_store.Cancel();
            } else {
                m_store.Post();
            }
            Model::Row& r = m_model.rows[m_model.Index(m_model.editRow)];
            // DropEdit erases the row that r refers to, so r must not be used after it; the break
            // sees to that.
            if (r.inserting && !m_model.touched) {
                DropEdit();
                break;
            }
            if (r.inserting) {
                r.inserting = false;
                r.now = m_model.editValue;
            } else if (r.now != m_model.editValue) {
                // Compared with the value as it stands, not as read: typing 103 into an untouched
                // 103 is no change, while typing the original value back over a cached 7 still
                // leaves the row usModified.
                r.now = m_model.editValue;
                // A new row edited again stays usInserted, because the server has yet to hear of
                // it at all.
                if (r.status == TUpdateStatus::usUnmodified) {
                    r.status = TUpdateStatus::usModified;
                }
            }
            m_model.editRow = -1;
            break;
        }
        case Do::Cancel:
            // The store reports which row was in edit, even when that was a new row that vanishes
            // with the cancel.
            EXPECT_EQ(m_store.Cancel(), m_model.editRow);
            DropEdit();
            break;
        case Do::Delete: {
            m_store.Delete(s.a);
            const std::size_t i = m_model.Index(s.a);
            // A row with no value as read exists only in the cache, so deleting it leaves nothing
            // to write and its position closes up. Once a post has committed, the same row has a
            // value as read and is hidden instead.
            if (!m_model.rows[i].read) {
                m_model.rows.erase(m_model.rows.begin() + static_cast<std::ptrdiff_t>(i));
            } else {
                m_model.rows[i].status = TUpdateStatus::usDeleted;
            }
            break;
        }
        case Do::Stale: {
            const RowStore::Slot slot = m_store.SlotOf(s.a);
            m_store.MarkStale(slot.rec);
            // Keyed by the value as read, since the row may carry a cached edit: row 1 read as 101
            // and edited to 30 is filed under 101. A row entered here has no such value and cannot
            // be used in this step.
            m_model.server[*m_model.rows[m_model.Index(s.a)].read] =
                s.b < 0 ? std::nullopt : std::optional<std::int32_t>(s.b);
            break;
        }
        case Do::Serve:
            // Only queued until Applied, so the Check after this step expects nothing to have
            // changed yet.
            m_served.emplace_back(s.a, s.b);
            break;
        case Do::Applied:
            Apply();
            break;
        case Do::CancelAll:
            CancelAll();
            break;
        }
    }

    int Count() const { return m_model.Count(); }

    // The store shows what the model does.
    void Check(const std::string& where) const
    {
        const Model& m = m_model;
        ASSERT_EQ(m_store.Count(), m.Count()) << where;
        ASSERT_EQ(m_store.Positions(), m.rows.size()) << where;
        std::vector<std::size_t> visible;
        for (std::size_t i = 0; i < m.rows.size(); ++i) {
            if (m.Visible(m.rows[i])) {
                visible.push_back(i);
            }
        }
        for (int row = 0; row < static_cast<int>(visible.size()); ++row) {
            const std::size_t at = visible[static_cast<std::size_t>(row)];
            const Model::Row& r = m.rows[at];
            // The row in edit shows what has been typed so far, though its cached value is still
            // the old one.
            const std::int32_t shown = row == m.editRow ? m.editValue : r.now;
            // The mapping is tested both ways, from row to position and back, so an index that
            // went wrong in one direction only is caught too.
            ASSERT_EQ(m_store.Position(row), at) << where << ", row " << row;
            ASSERT_EQ(m_store.RowAt(at), row) << where << ", row " << row;
            ASSERT_EQ(ValueOf(m_store.Values(row)), shown) << where << ", row " << row;
            ASSERT_EQ(m_store.Status(row), r.status) << where << ", row " << row;
            ASSERT_EQ(ValueOf(m_store.AsRead(m_store.SlotOf(row))), r.read.value_or(kBlank))
                << where << ", row " << row;
        }
        const std::vector<std::uint32_t> pending = m.PendingPositions();
        ASSERT_EQ(m_store.PendingPositions(), pending) << where;
        ASSERT_EQ(m_store.PendingCount(), pending.size()) << where;
        ASSERT_EQ(m_store.Pending(), !pending.empty()) << where;
        ASSERT_EQ(m_store.EditRow(), m.editRow) << where;
        const bool editing = m.editRow >= 0;
        // Tells whether the row in edit already had a cached change, so that it is not counted
        // twice. With one cached change, typing into that same row leaves the unwritten count at
        // 1; typing into another makes it 2.
        const bool editPending = editing && m.Pending(m.rows[m.Index(m.editRow)]);
        ASSERT_EQ(m_store.HoldsUnwritten(), !pending.empty() || (editing && m.touched)) << where;
        ASSERT_EQ(m_store.UnwrittenCount(), pending.size() + (editing && m.touched && !editPending ? 1 : 0)) << where;
        ASSERT_EQ(m_store.DroppedWhenLeft(), editing && !m.touched && m.rows[m.Index(m.editRow)].inserting) << where;
        std::size_t told = 0;
        m_store.ForEachChange([&](TUpdateStatus, const std::uint8_t*, const std::uint8_t*) { ++told; });
        // Unlike the unwritten count, this includes a row in edit that nobody has typed into: one
        // cached change and an untouched edit elsewhere give 2 here and 1 there.
        ASSERT_EQ(told, pending.size() + (editing && !editPending ? 1 : 0)) << where;
    }

private:
    void DropEdit()
    {
        // Must be looked up before editRow is cleared. Only a new row has to be removed, as an
        // existing one still holds its old value.
        const std::size_t i = m_model.Index(m_model.editRow);
        if (m_model.rows[i].inserting) {
            m_model.rows.erase(m_model.rows.begin() + static_cast<std::ptrdiff_t>(i));
        }
        m_model.editRow = -1;
    }

    // Goes through the store's calls in the order of a commit: served records are filled and kept,
    // then the marking is prepared and done. The model then works out the same result and the
    // expected range of visible rows.
    void Apply()
    {
        // what the apply read back, by position as it walks the pending rows
        m_store.ForgetServed();
        m_store.ReserveServed(m_served.size());
        // Steps may name the rows in any order; sorting the pairs by visible row makes the
        // positions ascend as well.
        std::sort(m_served.begin(), m_served.end());
        for (const auto& [row, value] : m_served) {
            Write(m_store.NextServed(), value);
            m_store.KeepServed(static_cast<std::uint32_t>(m_store.Position(row)));
            // Set before the marking loop below, which copies now into read, so the server's value
            // becomes the value as read in place of the typed one.
            m_model.rows[m_model.Index(row)].now = value;
        }
        m_served.clear();
        m_store.PrepareApplied();
        const auto [first, last] = m_store.MarkApplied();
        // Both stay -1 when no visible row was marked, which is also the outcome when only
        // deletions were pending.
        int wantFirst = -1;
        int wantLast = -1;
        int row = 0;
        for (Model::Row& r : m_model.rows) {
            if (m_model.Pending(r)) {
                if (r.status == TUpdateStatus::usDeleted) {
                    // The row stays in the list so that later positions do not shift, and the
                    // continue skips the visible count. With visible 22, 20, a hidden deletion,
                    // then 21 and an unchanged 103, the marked range is 0 to 2.
                    r.gone = true;
                    r.read.reset();
                    continue;
                }
                r.read = r.now;
                r.status = TUpdateStatus::usUnmodified;
                wantFirst = wantFirst < 0 ? row : wantFirst;
                wantLast = row;
            }
            // Advanced after the range is noted, so row is the number of r itself, and unmarked
            // visible rows count as well.
            row += m_model.Visible(r) ? 1 : 0;
        }
        EXPECT_EQ(first, wantFirst);
        EXPECT_EQ(last, wantLast);
        // A commit ends what was known of stale rows. Should the store still ask for one at a
        // later cancel, the lookup there finds no entry and throws.
        m_model.server.clear();
    }

    void CancelAll()
    {
        // The edit goes first, so a new row in edit is taken out by the same path as in a plain
        // cancel.
        if (m_store.Editing()) {
            m_store.Cancel();
            DropEdit();
        }
        m_store.CancelAll();
        m_store.ReReadStale([this](std::uint8_t* rec) {
            // The record comes in holding the value as read, which is the map's key. at() throws
            // for a row never marked stale, so reading too many rows fails the test; returning
            // false says the row is gone.
            const std::optional<std::int32_t> now = m_model.server.at(ValueOf(rec));
            if (now) {
                Write(rec, *now);
            }
            return now.has_value();
        });
        std::vector<Model::Row> kept;
        for (const Model::Row& r : m_model.rows) {
            // Neither kind has anything to go back to: a new row was never on the server, and a
            // gone one no longer is.
            if (!r.read || r.gone) {
                continue;
            }
            // The status is left at its default, usUnmodified, which also brings back rows whose
            // deletion was only cached.
            Model::Row back{r.read, *r.read};
            if (const auto it = m_model.server.find(*r.read); it != m_model.server.end()) {
                if (!it->second) {
                    continue;
                }
                // The fresh value becomes both read and now. In the case with stale rows, 101
                // returns as 500, the row read as 104 drops out, and the deleted 103 is back in
                // its place.
                back = {it->second, *it->second};
            }
            kept.push_back(back);
        }
        m_model.rows = std::move(kept);
        m_model.server.clear();
    }

    RowStore m_store;
    Model m_model;
    std::int32_t m_nextRead = 100;
    std::vector<std::pair<int, int>> m_served;
};

} // namespace

// Named sequences of what a clerk does to the rows, each step held against the plain list.
TEST(RowStore, EditSequencesShowWhatAPlainListShows)
{
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"an edit is cached, a second edit of it too, and one that changes nothing is no change",
         {{Do::Fetch, 5},
          {Do::Edit, 1},
          {Do::Type, 7},
          {Do::Leave},
          {Do::Edit, 1},
          {Do::Type, 8},
          {Do::Leave},
          {Do::Edit, 3},
          {Do::Type, 103},
          {Do::Leave},
          {Do::Edit, 2},
          {Do::Leave}}},
        {"a new row nobody typed into is dropped when left, inserted or appended",
         {{Do::Fetch, 3}, {Do::Insert, 1}, {Do::Leave}, {Do::Append}, {Do::Leave}, {Do::Insert, 0}, {Do::Leave}}},
        {"a new row typed into is cached where it was put in, and the rows after it move on",
         {{Do::Fetch, 4},
          {Do::Edit, 2},
          {Do::Type, 9},
          {Do::Leave},
          {Do::Insert, 1},
          {Do::Type, 50},
          {Do::Leave},
          {Do::Append},
          {Do::Type, 51},
          {Do::Leave},
          {Do::Insert, 0},
          {Do::Type, 52},
          {Do::Leave}}},
        {"an edit in progress is shown and counted until it is left or cancelled",
         {{Do::Fetch, 3},
          {Do::Edit, 0},
          {Do::Type, 5},
          {Do::Cancel},
          {Do::Edit, 0},
          {Do::Type, 5},
          {Do::Leave},
          {Do::Edit, 0},
          {Do::Type, 6},
          {Do::Cancel},
          {Do::Insert, 2},
          {Do::Type, 40},
          {Do::Cancel}}},
        {"deleted rows are hidden, a new row deleted leaves, and rows go in and out among hidden ones",
         {{Do::Fetch, 6},
          {Do::Delete, 1},
          {Do::Delete, 1},
          {Do::Insert, 2},
          {Do::Type, 60},
          {Do::Leave},
          {Do::Delete, 2},
          {Do::Append},
          {Do::Type, 61},
          {Do::Leave},
          {Do::Edit, 0},
          {Do::Type, 1},
          {Do::Leave},
          {Do::Delete, 0},
          {Do::Insert, 1},
          {Do::Leave},
          {Do::Insert, 0},
          {Do::Type, 62},
          {Do::Leave}}},
        {"cancelling all takes new rows away and puts deleted and edited ones back in place",
         {{Do::Fetch, 5},
          {Do::Delete, 0},
          {Do::Edit, 1},
          {Do::Type, 3},
          {Do::Leave},
          {Do::Insert, 2},
          {Do::Type, 70},
          {Do::Leave},
          {Do::Edit, 3},
          {Do::Type, 4},
          {Do::CancelAll},
          {Do::Edit, 4},
          {Do::Type, 5},
          {Do::Leave}}},
        {"a committed post makes edits and new rows rows as read, and deletions gone for good",
         {{Do::Fetch, 5}, {Do::Delete, 1}, {Do::Edit, 0},   {Do::Type, 10},  {Do::Leave},
          {Do::Append},   {Do::Type, 80},  {Do::Leave},     {Do::Applied},   {Do::Edit, 0},
          {Do::Type, 11}, {Do::Leave},     {Do::Delete, 2}, {Do::CancelAll}, {Do::Insert, 1},
          {Do::Type, 81}, {Do::Leave},     {Do::Applied},   {Do::Delete, 0}, {Do::Applied}}},
        {"a row the server read back after writing it holds what the server holds",
         {{Do::Fetch, 4},
          {Do::Edit, 1},
          {Do::Type, 20},
          {Do::Leave},
          {Do::Insert, 3},
          {Do::Type, 21},
          {Do::Leave},
          {Do::Edit, 0},
          {Do::Type, 22},
          {Do::Leave},
          {Do::Delete, 2},
          {Do::Serve, 1, 120},
          {Do::Serve, 2, 121},
          {Do::Applied}}},
        {"rows found changed are read again after the cancel, and one gone from the server leaves",
         {{Do::Fetch, 5},
          {Do::Edit, 1},
          {Do::Type, 30},
          {Do::Leave},
          {Do::Delete, 3},
          {Do::Append},
          {Do::Type, 31},
          {Do::Leave},
          {Do::Stale, 1, 500},
          {Do::Stale, 3, -1},
          {Do::CancelAll},
          {Do::Edit, 1},
          {Do::Type, 32},
          {Do::Leave}}},
        {"a post with nothing pending marks nothing",
         {{Do::Fetch, 2}, {Do::Applied}, {Do::Insert, 0}, {Do::Leave}, {Do::Applied}}},
    };
    for (const Case& c : cases) {
        // A fresh store and model for each case, so values as read start at 100 again and the
        // numbers in the steps hold.
        Runner run;
        int n = 0;
        for (const Step& s : c.steps) {
            run.Run(s);
            run.Check(std::string(c.name) + ", step " + std::to_string(n++));
            // A failed ASSERT inside Check leaves only Check, so the loop has to stop itself
            // before one mismatch repeats at every later step.
            if (testing::Test::HasFatalFailure()) {
                return;
            }
        }
    }
}

// Many rows and long runs of random steps: the visible index is kept in place over several of
// its blocks while rows are hidden, put in and taken out, and rebuilt after every cancel.
TEST(RowStore, RandomEditsShowWhatAPlainListShows)
{
    // Fixed seeds make a failure repeatable, and the message names the seed and step to go back
    // to.
    for (const unsigned seed : {1u, 2u, 3u}) {
        std::mt19937 rng(seed);
        Runner run;
        int count = 0;
        bool editing = false;
        // Needs n of at least 1, as the range would otherwise be empty; the test for a count of 0
        // below forces a fetch before any row is picked.
        auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
        run.Run({Do::Fetch, 5000});
        count = 5000;
        for (int n = 0; n < 3000; ++n) {
            Step s{Do::Fetch, 0};
            const int roll = pick(100);
            if (editing) {
                // While a row is in edit only typing, leaving and cancelling are rolled, at 50, 40
                // and 10 in a hundred, so no other step ever meets an open edit.
                s = roll < 50 ? Step{Do::Type, pick(1000)} : roll < 90 ? Step{Do::Leave} : Step{Do::Cancel};
            } else if (count == 0 || roll < 3) {
                s = {Do::Fetch, 1 + pick(300)};
            } else if (roll < 30) {
                s = {Do::Edit, pick(count)};
            } else if (roll < 45) {
                // Picks an existing row to go before, so a new row at the very end comes only from
                // Append.
                s = {Do::Insert, pick(count)};
            } else if (roll < 50) {
                s = {Do::Append};
            } else if (roll < 85) {
                s = {Do::Delete, pick(count)};
            } else if (roll < 95) {
                s = {Do::Applied};
            } else {
                s = {Do::CancelAll};
            }
            run.Run(s);
            if (s.what == Do::Edit || s.what == Do::Insert || s.what == Do::Append) {
                editing = true;
            } else if (s.what == Do::Leave || s.what == Do::Cancel) {
                editing = false;
            }
            // A Check walks every row, thousands of them here, so it runs on each fiftieth step
            // and then on each of the last 99, where a failure points to the exact step.
            if (n % 50 == 0 || n > 2900) {
                run.Check("seed " + std::to_string(seed) + ", step " + std::to_string(n));
                if (testing::Test::HasFatalFailure()) {
                    return;
                }
            }
            // Taken from the model after each step, since leaving, cancelling or undoing
            // everything can change the number of visible rows by amounts the loop does not track.
            count = run.Count();
        }
    }
}
