#pragma once

// Internal to the data layer: the private state of TIBCustomDataSet.
//
// Rows as read are kept as the select's raw output messages in the row store (RowStore: the
// rows, their order and cached changes, and the row being edited), which every part of the
// dataset changes only through its operations.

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
#include "platform/db/rows/RowStore.h"
#include "platform/db/dataset/TIBCustomDataSet.h"
#include "platform/db/fb/Win1251.h"
#include "platform/db/fb/Blob.h"
#include "platform/db/fb/Cursor.h"
#include "platform/db/fb/Message.h"
#include "platform/db/fb/Statement.h"

struct TIBCustomDataSet::Impl {
    // The dataset's statement types, for what reads rows back for it.
    using ParamBinding = TIBCustomDataSet::ParamBinding;
    using RowStatement = TIBCustomDataSet::RowStatement;
    using RowCheck = TIBCustomDataSet::RowCheck;

    static constexpr std::uint32_t kNone = RowStore::kNone;
    // One apply of the cached changes, as named steps (DataSetApply.cpp).
    class Apply;

    using Slot = RowStore::Slot;

    fb::Statement select;
    fb::Cursor cursor;
    fb::MessageLayout layout;
    RowStore rows;

    std::vector<std::unique_ptr<TField>> fields;
    TDataSetState state = TDataSetState::dsInactive;
    // An open told with its first rows is reading the rest of its first chunk.
    bool opening = false;
    int current = -1;
    bool bof = true;
    bool eof = true;

    // A memo edited here lives in memoTexts until it is written: its slot holds the text's index
    // where a blob id would be, and its flag is set. Every record ends with the flags, one byte
    // for each text blob of the layout (by the slot's offset); a record as fetched has them clear.
    std::vector<QString> memoTexts;
    std::vector<std::pair<unsigned, std::size_t>> memoFlags;
    mutable std::unordered_map<std::uint64_t, QString> blobCache;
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
        // a row entered here holds NULL in every field until something is typed into it
        const std::size_t recordSize = size + memoFlags.size();
        std::vector<std::uint8_t> blank(recordSize, 0);
        for (const fb::Column& c : layout.Columns()) {
            fb::SetNull(c, blank.data(), true);
        }
        rows.Reset(recordSize, chunkRows, std::move(blank));
    }

    void Clear()
    {
        fields.clear();
        layout = fb::MessageLayout();
        rows.Clear();
        state = TDataSetState::dsInactive;
        opening = false;
        current = -1;
        bof = eof = true;
        memoTexts.clear();
        memoFlags.clear();
        blobCache.clear();
        serverChangesRows.reset();
    }

    const std::uint8_t* ValuesChecked(int row, int field, const QString& name) const
    {
        if (state == TDataSetState::dsInactive || row < 0 || row >= rows.Count() || field < 0 ||
            field >= static_cast<int>(layout.Count())) {
            throw UsageError(name.toStdString() + ": no cell " + std::to_string(row) + "," + std::to_string(field));
        }
        return rows.Values(row);
    }

    static std::string WireText(const QString& text) { return TIBCustomDataSet::WireText(text); }

    static fb::BlobId LoadQuad(const fb::Column& c, const std::uint8_t* rec)
    {
        fb::BlobId q;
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
        fb::BlobId q;
        q.gds_quad_high = 0;
        q.gds_quad_low = static_cast<std::uint32_t>(memoTexts.size());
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

    QString MemoText(const fb::Column& c, const std::uint8_t* rec, fb::Attachment& att, fb::Transaction& tra) const
    {
        if (fb::IsNull(c, rec)) {
            return {};
        }
        if (const QString* edited = EditedMemo(c, rec)) {
            return *edited;
        }
        fb::BlobId q = LoadQuad(c, rec);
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

        void Fill(const std::uint8_t* asEdited, const std::uint8_t* asRead, fb::Attachment& att, fb::Transaction& tra)
        {
            for (std::size_t i = 0; i < m_params.size(); ++i) {
                const fb::Column& from = m_impl.layout.At(static_cast<std::size_t>(m_params[i].field));
                const std::uint8_t* src = m_params[i].asRead ? asRead : asEdited;
                fb::CopySlot(from, src, m_layout.At(i), m_buf.data());
                if (const QString* edited = m_impl.EditedMemo(from, src)) {
                    const fb::BlobId id = fb::CreateBlob(att, tra, fb::EncodeText(from, *edited));
                    std::memcpy(m_buf.data() + m_layout.At(i).offset, &id, sizeof id);
                }
            }
        }

        const fb::Metadata& Metadata() const { return m_meta; }
        void* Buffer() { return m_buf.empty() ? nullptr : m_buf.data(); }
        std::size_t Length() const { return m_buf.size(); }

    private:
        Impl& m_impl;
        std::vector<ParamBinding> m_params;
        fb::Metadata m_meta;
        fb::MessageLayout m_layout;
        std::vector<std::uint8_t> m_buf;
    };
};
