#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <unordered_map>
#include <vector>

#include "platform/db/rows/UpdateStatus.h"

// The rows of a dataset in the order the user sees them, hidden ones included: for each position,
// which record holds the row as read, which record of the edit store holds it as edited, and its
// update status. Most rows are as read, so a position keeps one 32-bit word, the record as read;
// a row that holds more (an edit, an insert, a deletion) keeps a key of its own there instead, and
// its slot lives in a table of the changed rows. A row whose deletion was written (gone) holds
// nothing and has a key of its own that names no entry. It knows nothing of what the records hold.
//
// Rows as fetched are the records 0, 1, 2 ... in their own order, so the leading positions whose
// record is their own position keep no word at all (the identity run); what one of them holds
// besides lives in a table of its own under the position. A row put in or taken out inside the
// run ends the run there, and the positions after it keep their words from then on. Memory is
// nothing a row for a dataset as fetched, four bytes a row after the run, plus what the changed
// rows hold.
class RowOrder {
public:
    static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

    struct Slot {
        std::uint32_t rec;  // row as read, kNone for an insert
        std::uint32_t edit; // row as edited, kNone while unchanged
        TUpdateStatus status;

        // A row being inserted right now holds nothing to write yet.
        bool InsertInProgress() const { return status == TUpdateStatus::usInserted && edit == kNone; }
        // A row whose deletion was written: hidden for good, holding nothing.
        bool Gone() const { return status == TUpdateStatus::usDeleted && rec == kNone; }
        // A cached change that an apply would write.
        bool Pending() const { return status != TUpdateStatus::usUnmodified && !InsertInProgress() && !Gone(); }
        bool operator==(const Slot&) const = default;
    };

    std::size_t Size() const { return m_run + m_keys.size(); }
    bool Empty() const { return Size() == 0; }
    // The slot at pos, by value: change it with Set.
    Slot operator[](std::size_t pos) const;
    TUpdateStatus Status(std::size_t pos) const;
    // How many positions hold more than their record as read.
    std::size_t ChangedCount() const { return m_changed.size() + m_runChanged; }

    // Each of these leaves the order as it was when it throws.
    void Set(std::size_t pos, const Slot& slot);
    // The row at pos, which holds a cached change, holds nothing more to write: it becomes its
    // record as read, rec (below 2^31), or gone (rec == kNone). Allocates nothing, so that a post
    // the server has committed is always marked whole.
    void SetApplied(std::size_t pos, std::uint32_t rec) noexcept;
    void PushBack(const Slot& slot);
    void PopBack();
    // Puts slot in before pos (pos == Size() adds it at the end).
    void Insert(std::size_t pos, const Slot& slot);
    void Erase(std::size_t pos);
    void Clear();
    void Swap(RowOrder& other) noexcept;

private:
    // Keys from here up name a slot in m_changed; below, a key is the record as read.
    static constexpr std::uint32_t kOwnKeys = 0x80000000u;
    // The key of every gone slot.
    static constexpr std::uint32_t kGone = kNone;

    static bool Plain(const Slot& s)
    {
        return s.status == TUpdateStatus::usUnmodified && s.edit == kNone && s.rec < kOwnKeys;
    }
    // A key for a slot that is not plain, with its entry made.
    std::uint32_t NewKey(const Slot& slot);
    void DropKey(std::uint32_t key) noexcept;
    std::uint32_t KeyFor(const Slot& slot) { return Plain(slot) ? slot.rec : slot.Gone() ? kGone : NewKey(slot); }
    Slot Decode(std::uint32_t key) const;

    // The identity run: pos < m_run, and what such a position holds when it is not its record.
    static bool Counted(const Slot& s) { return !Plain(s) && !s.Gone(); }
    bool Own(std::size_t pos, const Slot& slot) const { return Plain(slot) && slot.rec == pos; }
    void SetInRun(std::size_t pos, const Slot& slot);
    void DropInRun(std::size_t pos) noexcept;
    // The run ends at pos: the positions from there on keep a word each (pos < m_run).
    void EndRunAt(std::size_t pos);

    std::size_t m_run = 0;
    std::unordered_map<std::uint32_t, Slot> m_runSlots;
    std::size_t m_runChanged = 0; // how many of m_runSlots hold a change (not as read, not gone)
    // The positions from m_run on.
    std::deque<std::uint32_t> m_keys;
    std::unordered_map<std::uint32_t, Slot> m_changed;
    std::vector<std::uint32_t> m_freeKeys;
    std::uint32_t m_nextKey = kOwnKeys;
};
