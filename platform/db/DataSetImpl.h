#pragma once

// Internal to the data layer: the private state of TIBCustomDataSet.
//
// Rows as read are kept as the select's raw output messages in a RowBuffer (chunks, never
// copied). The visible order is a RowOrder of slots: which record holds the row as read, which
// record of the edit store holds it as edited (for rows with a cached change), and its update
// status. Deleted rows keep their slot (hidden) so that CancelUpdates puts them back in place;
// once a deletion is written, its slot stays hidden and empty (gone), so that marking a post
// applied never has to rebuild the order. The positions of the slots with a cached change are
// kept in their own index, so that the apply and its marks cost what the changes are.

#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/db/fb/DatabaseError.h"
#include "platform/db/PendingIndex.h"
#include "platform/db/RowBuffer.h"
#include "platform/db/RowOrder.h"
#include "platform/db/TIBCustomDataSet.h"
#include "platform/db/VisibleIndex.h"
#include "platform/db/fb/Win1251.h"
#include "platform/db/fb/Blob.h"
#include "platform/db/fb/Cursor.h"
#include "platform/db/fb/Message.h"
#include "platform/db/fb/Statement.h"

struct TIBCustomDataSet::Impl {
    static constexpr std::uint32_t kNone = RowOrder::kNone;
    // One apply of the cached changes, as named steps (DataSetApply.cpp).
    class Apply;

    using Slot = RowOrder::Slot;

    fb::Statement select;
    fb::Cursor cursor;
    fb::MessageLayout layout;
    std::size_t recordSize = 0;
    std::unique_ptr<RowBuffer> read;
    std::unique_ptr<RowBuffer> edits;
    std::vector<std::uint32_t> freeEdits;
    RowOrder order;
    PendingIndex pending;   // positions in order of the slots for which Pending() holds
    int deleted = 0;        // hidden slots: deletions cached or written
    // Which slots are visible, kept only while rows are deleted (else a row is its slot). Built
    // when the first row is hidden, then updated in place as rows are hidden, added or taken out.
    mutable VisibleIndex visible;
    mutable bool visibleDirty = true;

    std::vector<std::unique_ptr<TField>> fields;
    TDataSetState state = TDataSetState::dsInactive;
    // An open told with its first rows is reading the rest of its first chunk.
    bool opening = false;
    int current = -1;
    bool bof = true;
    bool eof = true;
    int editRow = -1;
    std::vector<std::uint8_t> editBuf;
    // Whether a field of the row in edit or insert has been set since the edit began: a new row
    // nobody set a field of holds nothing to write.
    bool editTouched = false;
    std::vector<std::uint8_t> nullRecord;
    std::vector<std::uint8_t> scratch;

    // A memo edited here lives in memoTexts until it is written: its slot holds the text's index
    // where a blob id would be, and its flag is set. Every record ends with the flags, one byte
    // for each text blob of the layout (by the slot's offset); a record as fetched has them clear.
    std::vector<QString> memoTexts;
    std::vector<std::pair<unsigned, std::size_t>> memoFlags;
    mutable std::unordered_map<std::uint64_t, QString> blobCache;
    // Records (of the read buffer) that the last apply found changed or gone on the server: the
    // CancelUpdates after the failure reads them again.
    std::vector<std::uint32_t> stale;
    // Rows of the last apply read back from the server after they were written, where a trigger,
    // a default or a computed column may have made them differ from what was typed: the slot's
    // position and its edit, in the order of the positions, and the row as the server holds it
    // (servedRows, recordSize bytes each). CommitApplied takes these as the rows as read.
    struct Served {
        std::uint32_t pos;
        std::uint32_t edit;
    };
    std::vector<Served> served;
    std::vector<std::uint8_t> servedRows;
    // Whether the server may change the rows it writes, asked at the first post after an open.
    std::optional<bool> serverChangesRows;

    // size: the length of the select's output message, without the flags.
    void Reset(std::size_t size, std::size_t chunkRows)
    {
        memoFlags.clear();
        for (const fb::Column& c : layout.Columns()) {
            if (c.IsTextBlob()) {
                memoFlags.emplace_back(c.offset, size + memoFlags.size());
            }
        }
        recordSize = size + memoFlags.size();
        read = std::make_unique<RowBuffer>(recordSize, chunkRows);
        edits = std::make_unique<RowBuffer>(recordSize, 64);
        nullRecord.assign(recordSize, 0);
        for (const fb::Column& c : layout.Columns()) {
            fb::SetNull(c, nullRecord.data(), true);
        }
        scratch.assign(recordSize, 0);
    }

    void Clear()
    {
        fields.clear();
        layout = fb::MessageLayout();
        read.reset();
        edits.reset();
        freeEdits.clear();
        order.Clear();
        pending.Clear();
        deleted = 0;
        visible = VisibleIndex();
        visibleDirty = true;
        state = TDataSetState::dsInactive;
        opening = false;
        current = -1;
        bof = eof = true;
        editRow = -1;
        editBuf.clear();
        memoTexts.clear();
        memoFlags.clear();
        blobCache.clear();
        stale.clear();
        served.clear();
        servedRows.clear();
        serverChangesRows.reset();
    }

    void BuildVisible() const
    {
        if (visibleDirty) {
            visible.Build(order.Size(), [this](std::size_t i) { return order.Status(i) != TUpdateStatus::usDeleted; });
            visibleDirty = false;
        }
    }

    std::size_t OrderIndex(int row) const
    {
        if (deleted == 0) {
            return static_cast<std::size_t>(row);
        }
        BuildVisible();
        return visible.Find(static_cast<std::size_t>(row));
    }

    // The visible index of the visible slot at pos.
    int VisibleRow(std::size_t pos) const
    {
        if (deleted == 0) {
            return static_cast<int>(pos);
        }
        BuildVisible();
        return static_cast<int>(visible.CountBefore(pos));
    }

    // A slot was added at the end of the order.
    void PushedBack() noexcept
    {
        KeepVisible(deleted > 0, [this] { visible.PushBack(true); });
    }

    // A visible slot was put into the order at pos.
    void InsertedAt(std::size_t pos)
    {
        pending.Inserted(static_cast<std::uint32_t>(pos));
        KeepVisible(deleted > 0, [this, pos] { visible.Insert(pos, true); });
    }

    // The visible slot at pos was taken out of the order.
    void ErasedAt(std::size_t pos)
    {
        pending.Erased(static_cast<std::uint32_t>(pos));
        KeepVisible(deleted > 0, [this, pos] { visible.Erase(pos); });
    }

    // The slot at pos, visible until now, was marked deleted (deleted already counts it).
    void Hidden(std::size_t pos) noexcept
    {
        KeepVisible(deleted > 1, [this, pos] { visible.Hide(pos); });
    }

    // Updates the visible index in place while it is built and kept; an index that is not, or
    // that could not take the change (no memory to split a block), is built again when next asked.
    template <class F>
    void KeepVisible(bool kept, F change) noexcept
    {
        if (kept && !visibleDirty) {
            try {
                change();
                return;
            } catch (...) {
            }
        }
        visibleDirty = true;
    }

    // The row's values as read from the server; all null for a row entered here.
    const std::uint8_t* AsRead(const Slot& slot) const
    {
        return slot.rec == kNone ? nullRecord.data() : read->At(slot.rec);
    }

    // The row's values as they stand now, without a pending edit of the current row.
    const std::uint8_t* Stored(const Slot& slot) const
    {
        return slot.edit != kNone ? edits->At(slot.edit) : AsRead(slot);
    }

    // After the row order was rebuilt without pending changes: the edits go, and the visible
    // rows are worked out again.
    void ReplaceOrder(RowOrder& next)
    {
        order.Swap(next);
        pending.Clear();
        edits->Clear();
        freeEdits.clear();
        deleted = 0;
        visibleDirty = true;
    }

    const std::uint8_t* Values(int row) const
    {
        if (row == editRow && (state == TDataSetState::dsEdit || state == TDataSetState::dsInsert)) {
            return editBuf.data();
        }
        return Stored(order[OrderIndex(row)]);
    }

    const std::uint8_t* ValuesChecked(int row, int field, const QString& name) const
    {
        const int count = static_cast<int>(order.Size()) - deleted;
        if (state == TDataSetState::dsInactive || row < 0 || row >= count || field < 0 ||
            field >= static_cast<int>(layout.Count())) {
            throw UsageError(name.toStdString() + ": no cell " + std::to_string(row) + "," + std::to_string(field));
        }
        return Values(row);
    }

    std::uint32_t NewEdit()
    {
        if (!freeEdits.empty()) {
            const std::uint32_t id = freeEdits.back();
            freeEdits.pop_back();
            return id;
        }
        const auto id = static_cast<std::uint32_t>(edits->Size());
        edits->Append();
        return id;
    }

    // The edit record goes back for the next edit (kNone: nothing to give back). An edit that
    // cannot be listed stays unused until the store is let go.
    void ReleaseEdit(std::uint32_t edit) noexcept
    {
        if (edit != kNone) {
            try {
                freeEdits.push_back(edit);
            } catch (...) {
            }
        }
    }

    static ISC_QUAD LoadQuad(const fb::Column& c, const std::uint8_t* rec)
    {
        ISC_QUAD q;
        std::memcpy(&q, rec + c.offset, sizeof q);
        return q;
    }

    static constexpr std::size_t kNoFlag = static_cast<std::size_t>(-1);

    // Where a text blob's flag is in a record (c: a column of the layout); kNoFlag for other slots.
    std::size_t MemoFlagAt(const fb::Column& c) const
    {
        for (const auto& [offset, flag] : memoFlags) {
            if (offset == c.offset) {
                return flag;
            }
        }
        return kNoFlag;
    }

    void WriteMemo(const fb::Column& c, std::uint8_t* rec, const QString& text)
    {
        ISC_QUAD q;
        q.gds_quad_high = 0;
        q.gds_quad_low = static_cast<ISC_ULONG>(memoTexts.size());
        memoTexts.push_back(text);
        std::memcpy(rec + c.offset, &q, sizeof q);
        rec[MemoFlagAt(c)] = 1;
        fb::SetNull(c, rec, false);
    }

    // The text of the memo edited here that the slot holds; null when the slot holds NULL or a
    // blob of the server's.
    const QString* EditedMemo(const fb::Column& c, const std::uint8_t* rec) const
    {
        const std::size_t flag = MemoFlagAt(c);
        if (flag == kNoFlag || rec[flag] == 0 || fb::IsNull(c, rec)) {
            return nullptr;
        }
        return &memoTexts.at(LoadQuad(c, rec).gds_quad_low);
    }

    // The slot was given the server's value (c: a column of the layout): a memo's slot holds a
    // blob id again.
    void SlotRead(const fb::Column& c, std::uint8_t* rec) const
    {
        if (const std::size_t flag = MemoFlagAt(c); flag != kNoFlag) {
            rec[flag] = 0;
        }
    }

    QString MemoText(const fb::Column& c, const std::uint8_t* rec, Firebird::IAttachment* att,
                     Firebird::ITransaction* tra) const
    {
        if (fb::IsNull(c, rec)) {
            return {};
        }
        if (const QString* edited = EditedMemo(c, rec)) {
            return *edited;
        }
        ISC_QUAD q = LoadQuad(c, rec);
        std::uint64_t key;
        std::memcpy(&key, &q, sizeof key);
        if (auto it = blobCache.find(key); it != blobCache.end()) {
            return it->second;
        }
        QString text = fb::DecodeText(c, fb::ReadBlob(att, tra, q));
        blobCache.emplace(key, text);
        return text;
    }

    // The input message of one statement: its metadata built once from our slot types, and a
    // buffer refilled for every row.
    class Binder {
    public:
        Binder(Impl& impl, const std::vector<ParamBinding>& params, const char* op) : m_impl(impl), m_params(params)
        {
            std::vector<fb::Column> cols;
            for (const ParamBinding& p : params) {
                cols.push_back(impl.layout.At(static_cast<std::size_t>(p.field)));
            }
            if (!cols.empty()) {
                m_meta = fb::BuildMetadata(cols, op);
                m_layout = fb::MessageLayout::FromMetadata(m_meta.get());
                m_buf.assign(m_layout.Length(), 0);
            }
        }

        void Fill(const std::uint8_t* asEdited, const std::uint8_t* asRead, Firebird::IAttachment* att,
                  Firebird::ITransaction* tra)
        {
            for (std::size_t i = 0; i < m_params.size(); ++i) {
                const fb::Column& from = m_impl.layout.At(static_cast<std::size_t>(m_params[i].field));
                const std::uint8_t* src = m_params[i].asRead ? asRead : asEdited;
                fb::CopySlot(from, src, m_layout.At(i), m_buf.data());
                if (const QString* edited = m_impl.EditedMemo(from, src)) {
                    const ISC_QUAD id = fb::CreateBlob(att, tra, fb::EncodeText(from, *edited));
                    std::memcpy(m_buf.data() + m_layout.At(i).offset, &id, sizeof id);
                }
            }
        }

        Firebird::IMessageMetadata* Metadata() const { return m_meta.get(); }
        void* Buffer() { return m_buf.empty() ? nullptr : m_buf.data(); }
        std::size_t Length() const { return m_buf.size(); }

    private:
        Impl& m_impl;
        std::vector<ParamBinding> m_params;
        fb::Ptr<Firebird::IMessageMetadata> m_meta;
        fb::MessageLayout m_layout;
        std::vector<std::uint8_t> m_buf;
    };
};
