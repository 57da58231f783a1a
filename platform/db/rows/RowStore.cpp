#include "platform/db/rows/RowStore.h"

void RowStore::Reset(std::size_t recordSize, std::size_t chunkRows, std::vector<std::uint8_t> blank)
{
    Clear();
    m_recordSize = recordSize;
    m_read = std::make_unique<RowBuffer>(recordSize, chunkRows);
    m_edits = std::make_unique<RowBuffer>(recordSize, 64);
    m_blank = std::move(blank);
    m_blank.resize(recordSize);
}

void RowStore::Clear()
{
    m_recordSize = 0;
    m_blank.clear();
    m_read.reset();
    m_edits.reset();
    m_freeEdits.clear();
    m_order.Clear();
    m_pending.Clear();
    m_deleted = 0;
    m_visible = VisibleIndex();
    m_visibleDirty = true;
    m_editRow = -1;
    m_editBuf.clear();
    m_touched = false;
    m_stale.clear();
    m_served.clear();
    m_servedRows.clear();
}

std::size_t RowStore::UnwrittenCount() const
{
    // a row edited again after its post is pending already; a new row is not until posted
    const bool editAdds = Editing() && m_touched && !SlotOf(m_editRow).Pending();
    return PendingCount() + (editAdds ? 1 : 0);
}

void RowStore::StartEdit(int row, const std::uint8_t* values)
{
    m_editBuf.assign(values, values + m_recordSize);
    m_editRow = row;
    m_touched = false;
}

void RowStore::BeginEdit(int row)
{
    StartEdit(row, Stored(SlotOf(row)));
}

void RowStore::Insert(int row)
{
    // the edit's record first: once the slot is in, nothing is left to fail
    m_editBuf = m_blank;
    const std::size_t pos = row < Count() ? Position(row) : m_order.Size();
    m_order.Insert(pos, {kNone, kNone, TUpdateStatus::usInserted});
    InsertedAt(pos);
    StartEdit(row, m_blank.data());
}

int RowStore::Append()
{
    m_editBuf = m_blank;
    const int row = Count();
    m_order.PushBack({kNone, kNone, TUpdateStatus::usInserted});
    KeepVisible(m_deleted > 0, [this] { m_visible.PushBack(true); });
    StartEdit(row, m_blank.data());
    return row;
}

void RowStore::Post()
{
    if (!Editing()) {
        return;
    }
    const std::size_t pos = Position(m_editRow);
    const Slot was = m_order[pos];
    Slot slot = was;
    // All that can fail comes first (the room in the pending index, the edit's record, the slot's
    // place), so that the row is either cached whole or left in edit as it was.
    m_pending.MakeRoom();
    if (!was.InsertInProgress()) {
        if (std::memcmp(Stored(slot), m_editBuf.data(), m_recordSize) != 0) {
            if (slot.edit == kNone) {
                slot.edit = NewEdit();
            }
            std::memcpy(m_edits->At(slot.edit), m_editBuf.data(), m_recordSize);
            if (slot.status == TUpdateStatus::usUnmodified) {
                slot.status = TUpdateStatus::usModified;
            }
        }
    } else {
        slot.edit = NewEdit();
        std::memcpy(m_edits->At(slot.edit), m_editBuf.data(), m_recordSize);
        slot.status = TUpdateStatus::usInserted;
    }
    if (slot != was) {
        try {
            m_order.Set(pos, slot);
        } catch (...) {
            if (slot.edit != was.edit) {
                ReleaseEdit(slot.edit);
            }
            throw;
        }
    }
    if (!was.Pending() && slot.Pending()) {
        m_pending.Add(static_cast<std::uint32_t>(pos));
    }
    m_editRow = -1;
    m_touched = false;
}

int RowStore::Cancel()
{
    const int row = m_editRow;
    if (row < 0) {
        return -1;
    }
    const std::size_t pos = Position(row);
    if (m_order[pos].InsertInProgress()) {
        m_order.Erase(pos);
        ErasedAt(pos);
    }
    m_editRow = -1;
    m_touched = false;
    return row;
}

void RowStore::Delete(int row)
{
    const std::size_t pos = Position(row);
    Slot slot = m_order[pos];
    const std::uint32_t edit = slot.edit;
    if (slot.rec == kNone) {
        // an insert never written: nothing is left to write
        m_order.Erase(pos);
        ErasedAt(pos);
    } else {
        // a modified row is deleted under its key as read
        const bool wasPending = slot.Pending();
        slot.edit = kNone;
        slot.status = TUpdateStatus::usDeleted;
        m_order.Set(pos, slot);
        if (!wasPending) {
            m_pending.Add(static_cast<std::uint32_t>(pos));
        }
        ++m_deleted;
        KeepVisible(m_deleted > 1, [this, pos] { m_visible.Hide(pos); });
    }
    ReleaseEdit(edit);
}

void RowStore::CancelAll()
{
    RowOrder kept;
    for (std::size_t pos = 0; pos < m_order.Size(); ++pos) {
        const Slot slot = m_order[pos];
        if (slot.rec == kNone) {
            continue; // inserted since the read
        }
        kept.PushBack({slot.rec, kNone, TUpdateStatus::usUnmodified});
    }
    ReplaceOrder(kept);
    m_editRow = -1;
    m_touched = false;
    m_served.clear();
}

void RowStore::ReserveServed(std::size_t rows)
{
    m_servedRows.resize(rows * m_recordSize);
    m_served.reserve(rows);
}

void RowStore::PrepareApplied()
{
    // The marks after the commit take nothing new: the positions are sorted now, every insert
    // finds its record as read in the buffer, and the visible rows are counted, so that once the
    // server holds the changes nothing is left to fail.
    std::size_t inserted = 0;
    for (const std::uint32_t pos : m_pending.Sorted()) {
        const Slot slot = m_order[pos];
        inserted += slot.status != TUpdateStatus::usDeleted && slot.edit != kNone && slot.rec == kNone;
    }
    m_read->Reserve(m_read->Size() + inserted);
    if (m_deleted > 0) {
        BuildVisible();
    }
}

std::pair<int, int> RowStore::MarkApplied() noexcept
{
    // Only the rows that were written change; the rest of the order is not touched.
    int first = -1;
    int last = -1;
    m_stale.clear();
    std::size_t served = 0; // the next row read back, in the order of the positions
    for (const std::uint32_t pos : m_pending.Sorted()) {
        const Slot slot = m_order[pos];
        if (slot.status == TUpdateStatus::usDeleted) {
            m_order.SetApplied(pos, kNone);
            continue;
        }
        std::uint32_t rec = slot.rec;
        if (slot.edit != kNone) {
            if (rec == kNone) {
                rec = static_cast<std::uint32_t>(m_read->Size());
                m_read->Append();
            }
            // as the server holds the row where it was read back, else as it was written
            const std::uint8_t* now = m_edits->At(slot.edit);
            while (served < m_served.size() && m_served[served].pos < pos) {
                ++served;
            }
            if (served < m_served.size() && m_served[served].pos == pos && m_served[served].edit == slot.edit) {
                now = m_servedRows.data() + served * m_recordSize;
            }
            std::memcpy(m_read->At(rec), now, m_recordSize);
        }
        m_order.SetApplied(pos, rec);
        const int row = RowAt(pos);
        first = first < 0 ? row : first;
        last = row;
    }
    // No row holds an edit any more (a row being inserted holds none until it is posted).
    m_pending.Clear();
    m_edits->Clear();
    std::vector<std::uint32_t>().swap(m_freeEdits);
    std::vector<Served>().swap(m_served);
    std::vector<std::uint8_t>().swap(m_servedRows);
    return {first, last};
}

void RowStore::InsertedAt(std::size_t pos)
{
    m_pending.Inserted(static_cast<std::uint32_t>(pos));
    KeepVisible(m_deleted > 0, [this, pos] { m_visible.Insert(pos, true); });
}

void RowStore::ErasedAt(std::size_t pos)
{
    m_pending.Erased(static_cast<std::uint32_t>(pos));
    KeepVisible(m_deleted > 0, [this, pos] { m_visible.Erase(pos); });
}

void RowStore::ReplaceOrder(RowOrder& next)
{
    m_order.Swap(next);
    m_pending.Clear();
    m_edits->Clear();
    m_freeEdits.clear();
    m_deleted = 0;
    m_visibleDirty = true;
}

std::uint32_t RowStore::NewEdit()
{
    if (!m_freeEdits.empty()) {
        const std::uint32_t id = m_freeEdits.back();
        m_freeEdits.pop_back();
        return id;
    }
    const auto id = static_cast<std::uint32_t>(m_edits->Size());
    m_edits->Append();
    return id;
}

// The edit record goes back for the next edit (kNone: nothing to give back). An edit that cannot
// be listed stays unused until the store is let go.
void RowStore::ReleaseEdit(std::uint32_t edit) noexcept
{
    if (edit != kNone) {
        try {
            m_freeEdits.push_back(edit);
        } catch (...) {
        }
    }
}
