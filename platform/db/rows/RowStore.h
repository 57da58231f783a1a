#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "platform/db/rows/PendingIndex.h"
#include "platform/db/rows/RowBuffer.h"
#include "platform/db/rows/RowOrder.h"
#include "platform/db/rows/UpdateStatus.h"
#include "platform/db/rows/VisibleIndex.h"

// The rows a dataset holds and its cached changes, as records of a fixed size that it knows
// nothing of: the rows as read (a RowBuffer in chunks, never copied), their order (a RowOrder:
// for each slot the record as read, the record of the edit store as edited, and the status), the
// positions of the slots with a cached change (a PendingIndex), the count of hidden slots and the
// visible rows among them (a VisibleIndex), and the one row being edited or inserted.
//
// Rows are named two ways: a row is its index among the visible rows, as the views see them; a
// position is its slot in the order, hidden ones included. Deleted rows keep their slot (hidden)
// so that CancelAll puts them back in place; once a deletion is written its slot stays hidden and
// empty (gone), so that marking a post applied never rebuilds the order.
//
// Every change goes through one of the named operations below, each of which keeps the parts in
// step; what reads the rows (the fetch, the apply, the check, the log) reads them through the
// const members. An operation that throws leaves the store as it was, unless it says otherwise.
class RowStore {
public:
    using Slot = RowOrder::Slot;
    static constexpr std::uint32_t kNone = RowOrder::kNone;

    // Empty, for records of recordSize bytes read chunkRows at a time; blank is the record of a
    // row entered here before anything is typed into it (recordSize bytes).
    void Reset(std::size_t recordSize, std::size_t chunkRows, std::vector<std::uint8_t> blank);
    // No rows and no records: the store of a closed dataset.
    void Clear();

    std::size_t RecordSize() const { return m_recordSize; }
    const std::uint8_t* Blank() const { return m_blank.data(); }

    // ---- the rows as the views see them
    int Count() const { return static_cast<int>(m_order.Size()) - m_deleted; }
    // Slots in the order, hidden ones included.
    std::size_t Positions() const { return m_order.Size(); }
    // The position of visible row row (row < Count()).
    std::size_t Position(int row) const
    {
        if (m_deleted == 0) {
            return static_cast<std::size_t>(row);
        }
        BuildVisible();
        return m_visible.Find(static_cast<std::size_t>(row));
    }
    // The visible row at pos, a visible position.
    int RowAt(std::size_t pos) const
    {
        if (m_deleted == 0) {
            return static_cast<int>(pos);
        }
        BuildVisible();
        return static_cast<int>(m_visible.CountBefore(pos));
    }
    Slot At(std::size_t pos) const { return m_order[pos]; }
    Slot SlotOf(int row) const { return m_order[Position(row)]; }
    TUpdateStatus Status(int row) const { return m_order.Status(Position(row)); }

    // The row's values as read from the server; the blank record for a row entered here.
    const std::uint8_t* AsRead(const Slot& slot) const
    {
        return slot.rec == kNone ? m_blank.data() : m_read->At(slot.rec);
    }
    // The row's values as they stand, without the edit in progress.
    const std::uint8_t* Stored(const Slot& slot) const
    {
        return slot.edit != kNone ? m_edits->At(slot.edit) : AsRead(slot);
    }
    // The values the views show for row: the edit in progress for the row being edited.
    const std::uint8_t* Values(int row) const
    {
        return row == m_editRow ? m_editBuf.data() : Stored(m_order[Position(row)]);
    }

    // ---- the cached changes
    bool Pending() const { return !m_pending.Empty(); }
    std::size_t PendingCount() const { return m_pending.Size(); }
    // The positions of the slots with a cached change, ascending.
    const std::vector<std::uint32_t>& PendingPositions() const { return m_pending.Sorted(); }
    // Whether anything would be lost if the store went now: a cached change, or an edit in
    // progress that something was typed into.
    bool HoldsUnwritten() const { return Pending() || (Editing() && m_touched); }
    // How many changes that would be: an edit of a row with a cached change already is one.
    std::size_t UnwrittenCount() const;
    // f(status, asRead, asEdited) for every change, as the log tells them: the cached ones in their
    // order, then the edit in progress (a plain row's edit told as a modification).
    template <class F>
    void ForEachChange(F f) const;

    // ---- the fetch
    // Room for rows more rows as read, so that the AddReads up to there cannot fail.
    void ReserveRead(std::size_t rows) { m_read->Reserve(m_read->Size() + rows); }
    // A row as read (RecordSize() bytes) added at the end.
    void AddRead(const std::uint8_t* values)
    {
        const auto id = static_cast<std::uint32_t>(m_read->Size());
        // the slot first: when it cannot be made, the record is not taken either
        m_order.PushBack({id, kNone, TUpdateStatus::usUnmodified});
        std::memcpy(m_read->Append(), values, m_recordSize);
        KeepVisible(m_deleted > 0, [this] { m_visible.PushBack(true); });
    }
    // The record as read, for the server's values read into it again (a refresh).
    std::uint8_t* ReadRecord(std::uint32_t rec) { return m_read->At(rec); }

    // ---- the edit in progress: at most one row, edited or inserted, whose values live apart
    // until they are posted into the cache.
    bool Editing() const { return m_editRow >= 0; }
    int EditRow() const { return m_editRow; }
    const std::uint8_t* EditValues() const { return m_editBuf.data(); }
    // The record a field of the edit is written into: the edit counts as typed into from here.
    std::uint8_t* EditRecord()
    {
        m_touched = true;
        return m_editBuf.data();
    }
    bool Touched() const { return m_touched; }
    // A new row nobody typed into holds nothing to write: it is dropped (Cancel) when left.
    bool DroppedWhenLeft() const { return Editing() && !m_touched && SlotOf(m_editRow).InsertInProgress(); }

    // row (an existing row) in edit, from its values as they stand.
    void BeginEdit(int row);
    // A new row, in edit, put in before row (row == Count(): at the end).
    void Insert(int row);
    // A new row, in edit, added at the end; returns its row.
    int Append();
    // The edit goes into the cache: a changed row holds it as edited beside the row as read, a new
    // row is cached inserted, a row whose values did not change stays as it was. Throws
    // std::bad_alloc, with the row still in edit as it was, when there is no room.
    void Post();
    // The edit is dropped; a new row goes with it. Returns the row that was edited (-1: none).
    int Cancel();
    // row goes: a row entered here and never written leaves the order, any other is hidden as a
    // cached deletion under its values as read. Not while a row is in edit.
    void Delete(int row);
    // Every cached change undone: new rows go, deleted ones come back, edits are dropped.
    void CancelAll();

    // ---- the apply
    // The record as read rec was found changed or gone on the server by the last apply.
    void MarkStale(std::uint32_t rec) { m_stale.push_back(rec); }
    void ForgetStale() { m_stale.clear(); }
    bool HasStale() const { return !m_stale.empty(); }
    // After CancelAll: the stale rows read again, read(record as read) putting the server's values
    // into the record, false when the server no longer holds the row, which then leaves the store.
    // When read throws, the order stays as it was (the rows read by then hold the server's values).
    template <class Read>
    void ReReadStale(Read read);
    // Room for rows rows written and read back by an apply (their values as the server holds them).
    void ReserveServed(std::size_t rows);
    // Where the next row read back goes (RecordSize() bytes).
    std::uint8_t* NextServed() { return m_servedRows.data() + m_served.size() * m_recordSize; }
    // The row at pos was read back into NextServed(); rows are kept in ascending positions.
    void KeepServed(std::uint32_t pos) { m_served.push_back({pos, m_order[pos].edit}); }
    void ForgetServed() { m_served.clear(); }
    // Takes the room MarkApplied needs, so that it can allocate nothing.
    void PrepareApplied();
    // After the commit: each cached change holds nothing more to write. A deletion's slot stays
    // hidden and empty; an insert or a modification becomes its row as read (as the server read it
    // back, else as written). Returns the first and last visible rows that changed ({-1, -1}:
    // none).
    std::pair<int, int> MarkApplied() noexcept;

private:
    struct Served {
        std::uint32_t pos;
        std::uint32_t edit;
    };

    void BuildVisible() const
    {
        if (m_visibleDirty) {
            m_visible.Build(m_order.Size(),
                            [this](std::size_t i) { return m_order.Status(i) != TUpdateStatus::usDeleted; });
            m_visibleDirty = false;
        }
    }
    // Updates the visible index in place while it is built and kept; an index that is not, or
    // that could not take the change (no memory to split a block), is built again when next asked.
    template <class F>
    void KeepVisible(bool kept, F change) noexcept
    {
        if (kept && !m_visibleDirty) {
            try {
                change();
                return;
            } catch (...) {
            }
        }
        m_visibleDirty = true;
    }
    void InsertedAt(std::size_t pos);
    void ErasedAt(std::size_t pos);
    // The order rebuilt without pending changes: the edits go, the visible rows are worked out again.
    void ReplaceOrder(RowOrder& next);
    std::uint32_t NewEdit();
    void ReleaseEdit(std::uint32_t edit) noexcept;
    void StartEdit(int row, const std::uint8_t* values);

    std::size_t m_recordSize = 0;
    std::vector<std::uint8_t> m_blank;
    std::unique_ptr<RowBuffer> m_read;
    std::unique_ptr<RowBuffer> m_edits;
    std::vector<std::uint32_t> m_freeEdits;
    RowOrder m_order;
    PendingIndex m_pending; // positions in the order of the slots for which Pending() holds
    int m_deleted = 0;      // hidden slots: deletions cached or written
    // Which slots are visible, kept only while rows are deleted (else a row is its slot). Built
    // when the first row is hidden, then updated in place as rows are hidden, added or taken out.
    mutable VisibleIndex m_visible;
    mutable bool m_visibleDirty = true;

    int m_editRow = -1;
    std::vector<std::uint8_t> m_editBuf;
    // Whether a field of the edit has been set since it began.
    bool m_touched = false;

    // Records as read that the last apply found changed or gone on the server.
    std::vector<std::uint32_t> m_stale;
    // Rows of the last apply read back after they were written: the slot's position and its edit,
    // in ascending positions, and the row as the server holds it (m_servedRows, a record each).
    std::vector<Served> m_served;
    std::vector<std::uint8_t> m_servedRows;
};

template <class F>
void RowStore::ForEachChange(F f) const
{
    const std::size_t editPos = Editing() ? Position(m_editRow) : static_cast<std::size_t>(-1);
    for (const std::uint32_t pos : m_pending.Sorted()) {
        if (pos != editPos) {
            const Slot slot = m_order[pos];
            f(slot.status, AsRead(slot), Stored(slot));
        }
    }
    if (Editing()) {
        const Slot slot = m_order[editPos];
        f(slot.status == TUpdateStatus::usUnmodified ? TUpdateStatus::usModified : slot.status, AsRead(slot),
          m_editBuf.data());
    }
}

template <class Read>
void RowStore::ReReadStale(Read read)
{
    std::vector<std::uint32_t> stale;
    stale.swap(m_stale);
    if (stale.empty()) {
        return;
    }
    std::sort(stale.begin(), stale.end());
    RowOrder kept;
    for (std::size_t pos = 0; pos < m_order.Size(); ++pos) {
        const Slot slot = m_order[pos];
        if (std::binary_search(stale.begin(), stale.end(), slot.rec) && !read(m_read->At(slot.rec))) {
            continue;
        }
        kept.PushBack(slot);
    }
    ReplaceOrder(kept);
}
