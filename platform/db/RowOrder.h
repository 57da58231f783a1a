#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <unordered_map>
#include <vector>

#include "platform/db/UpdateStatus.h"

// The rows of a dataset in the order the user sees them, hidden ones included: for each position,
// which record holds the row as read, which record of the edit store holds it as edited, and its
// update status. Most rows are as read, so a position keeps one 32-bit word, the record as read;
// a row that holds more (an edit, an insert, a deletion) keeps a key of its own there instead, and
// its slot lives in a table of the changed rows. A row whose deletion was written (gone) holds
// nothing and has a key of its own that names no entry. Memory is then four bytes a row plus what
// the pending changes hold. It knows nothing of what the records hold.
class RowOrder {
public:
    static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

    struct Slot {
        std::uint32_t rec;   // row as read, kNone for an insert
        std::uint32_t edit;  // row as edited, kNone while unchanged
        TUpdateStatus status;

        // A row being inserted right now holds nothing to write yet.
        bool InsertInProgress() const { return status == TUpdateStatus::usInserted && edit == kNone; }
        // A row whose deletion was written: hidden for good, holding nothing.
        bool Gone() const { return status == TUpdateStatus::usDeleted && rec == kNone; }
        // A cached change that an apply would write.
        bool Pending() const { return status != TUpdateStatus::usUnmodified && !InsertInProgress() && !Gone(); }
        bool operator==(const Slot&) const = default;
    };

    std::size_t Size() const { return m_keys.size(); }
    bool Empty() const { return m_keys.empty(); }
    // The slot at pos, by value: change it with Set.
    Slot operator[](std::size_t pos) const;
    TUpdateStatus Status(std::size_t pos) const;
    // How many positions hold more than their record as read.
    std::size_t ChangedCount() const { return m_changed.size(); }

    // Each of these leaves the order as it was when it throws.
    void Set(std::size_t pos, const Slot& slot);
    // The row at pos holds nothing more to write: it becomes its record as read, rec (below
    // 2^31), or gone (rec == kNone). Allocates nothing, so that a post the server has committed
    // is always marked whole.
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

    std::deque<std::uint32_t> m_keys;
    std::unordered_map<std::uint32_t, Slot> m_changed;
    std::vector<std::uint32_t> m_freeKeys;
    std::uint32_t m_nextKey = kOwnKeys;
};
