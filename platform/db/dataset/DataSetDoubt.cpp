// A post whose commit's answer was lost: the dataset's cached changes kept as they were sent,
// their rows read back on a new attachment to learn what the server holds, and the doubt ended
// by what was found.
#include "platform/db/dataset/TIBCustomDataSet.h"

#include <cstring>

#include "platform/core/Log.h"
#include "platform/db/dataset/DataSetImpl.h"
#include "platform/db/connection/TIBDatabase.h"
#include "platform/db/connection/TIBTransaction.h"
#include "platform/db/fb/Attachment.h"

namespace {

// Text as stored, without the blanks CHAR pads it with; compared byte for byte, not as the
// column's collation compares it.
std::string_view Unpadded(const fb::Column& c, std::string_view bytes)
{
    constexpr unsigned kOctets = 1;
    if (c.charSet != kOctets) {
        while (!bytes.empty() && bytes.back() == ' ') {
            bytes.remove_suffix(1);
        }
    }
    return bytes;
}

} // namespace

void TIBCustomDataSet::EnterDoubt()
{
    if (Active() && UpdatesPending()) {
        m_inDoubt = true;
    }
}

void TIBCustomDataSet::CheckNotInDoubt() const
{
    if (m_inDoubt) {
        throw InputError("Изменения, отправленные на сервер перед обрывом связи, ещё не проверены: "
                         "таблицу можно будет править, когда связь с сервером восстановится");
    }
}

void TIBCustomDataSet::ForgetDoubt()
{
    if (!m_inDoubt) {
        return;
    }
    m_inDoubt = false;
    try {
        Log::Write(QStringLiteral("Изменения закрытой таблицы не проверены на сервере"),
                   {QStringLiteral("%1: сервер мог сохранить их или нет; связь прервалась до ответа").arg(TableText())},
                   CachedChangesText());
    } catch (...) {
        // the log is no reason to keep a dataset open
    }
}

TIBCustomDataSet::CommitOutcome TIBCustomDataSet::ReadBackDoubt(QStringList& changed)
{
    CheckActive("ReadBackDoubt");
    const RowStatement refresh = RefreshStatement();
    if (refresh.text.isEmpty()) {
        throw UsageError(Name().toStdString() + ": rows cannot be read back");
    }
    fb::Attachment& att = ClientAttachment();
    fb::Transaction& tra = ClientTransaction();
    fb::Statement stmt = fb::Statement::Prepare(att, tra, WireText(refresh.text));
    if (!stmt.OutputMetadata()) {
        throw UsageError(Name().toStdString() + ": the statement that reads a row back returns no columns");
    }
    Impl::Binder binder(*d, refresh.params, "ApplyUpdates (read back)");
    // the server's row in the slot types of our own fields, matched by name
    const fb::MessageLayout given = fb::MessageLayout::FromMetadata(stmt.OutputMetadata());
    std::vector<fb::Column> types(given.Count());
    std::vector<int> target(given.Count(), -1);
    for (std::size_t i = 0; i < given.Count(); ++i) {
        if (TField* f = FindField(given.At(i).name)) {
            target[i] = f->Index();
            types[i] = d->layout.At(static_cast<std::size_t>(f->Index()));
        }
    }
    const fb::Metadata outMeta = fb::CoerceMetadata(stmt.OutputMetadata(), types, "ApplyUpdates (read back)");
    const fb::MessageLayout out = fb::MessageLayout::FromMetadata(outMeta.get());
    std::vector<std::uint8_t> buf(out.Length(), 0);
    std::vector<std::uint8_t> got(d->rows.RecordSize(), 0);

    // The row the record's values find, into got; false when the server has none.
    auto read = [&](const std::uint8_t* rec) {
        binder.Fill(rec, rec, att, tra);
        fb::Cursor cursor = stmt.OpenCursor(tra, binder.Metadata().get(), binder.Buffer(), outMeta.get());
        if (!cursor.Fetch(buf.data())) {
            return false;
        }
        std::memcpy(got.data(), d->rows.Blank(), d->rows.RecordSize());
        for (std::size_t i = 0; i < out.Count(); ++i) {
            if (target[i] >= 0) {
                fb::CopySlot(out.At(i), buf.data(), d->layout.At(static_cast<std::size_t>(target[i])), got.data());
            }
        }
        return true;
    };
    // Whether field f of the server's row (in got) holds the value of record rec.
    auto same = [&](int f, const std::uint8_t* rec) {
        const fb::Column& c = d->layout.At(static_cast<std::size_t>(f));
        const bool null = fb::IsNull(c, got.data());
        if (null != fb::IsNull(c, rec)) {
            return false;
        }
        if (null) {
            return true;
        }
        switch (c.type) {
        case fb::ColumnType::Char:
        case fb::ColumnType::VarChar:
            return Unpadded(c, fb::GetText(c, got.data())) == Unpadded(c, fb::GetText(c, rec));
        case fb::ColumnType::Blob: {
            const std::string now = fb::ReadBlob(att, tra, Impl::LoadQuad(c, got.data()), "ApplyUpdates (read back)");
            if (const QString* mine = d->EditedMemo(c, rec)) {
                return now == fb::EncodeText(c, *mine);
            }
            return now == fb::ReadBlob(att, tra, Impl::LoadQuad(c, rec), "ApplyUpdates (read back)");
        }
        default:
            return std::memcmp(got.data() + c.offset, rec + c.offset, c.SlotBytes()) == 0;
        }
    };
    // The fields the server's row is read with, and of them those a change set.
    std::vector<int> readFields;
    for (const int t : target) {
        if (t >= 0) {
            readFields.push_back(t);
        }
    }

    std::size_t ours = 0;
    std::size_t before = 0;
    for (const std::uint32_t pos : d->rows.PendingPositions()) {
        const Impl::Slot slot = d->rows.At(pos);
        const std::uint8_t* asRead = d->rows.AsRead(slot);
        const std::uint8_t* asEdited = d->rows.Stored(slot);
        bool mine = false;
        bool unchanged = false;
        if (slot.status == TUpdateStatus::usDeleted) {
            mine = !read(asRead);
            unchanged = !mine;
        } else {
            // the columns the change set: a trigger or a default may have filled the rest
            std::vector<int> set;
            for (const int f : readFields) {
                const fb::Column& c = d->layout.At(static_cast<std::size_t>(f));
                const bool differs = slot.status == TUpdateStatus::usInserted
                    ? !fb::IsNull(c, asEdited)
                    : (d->EditedMemo(c, asEdited) != nullptr || fb::IsNull(c, asEdited) != fb::IsNull(c, asRead) ||
                       std::memcmp(asEdited + c.offset, asRead + c.offset, c.SlotBytes()) != 0);
                if (differs) {
                    set.push_back(f);
                }
            }
            auto all = [&](const std::uint8_t* rec) {
                for (const int f : set) {
                    if (!same(f, rec)) {
                        return false;
                    }
                }
                return true;
            };
            if (read(asEdited)) {
                mine = all(asEdited);
                unchanged = !mine && slot.status == TUpdateStatus::usModified && all(asRead);
            } else if (slot.status == TUpdateStatus::usInserted) {
                unchanged = true;
            } else {
                // not found by its new values: a change of the key that was not made, perhaps
                unchanged = read(asRead) && all(asRead);
            }
        }
        if (mine) {
            ++ours;
        } else if (unchanged) {
            ++before;
        } else if (changed.size() < 10) {
            changed << RowKeyText(slot.status == TUpdateStatus::usInserted ? asEdited : asRead);
        }
    }
    const std::size_t total = d->rows.PendingCount();
    if (ours == total) {
        return CommitOutcome::Saved;
    }
    if (before == total) {
        return CommitOutcome::NotSaved;
    }
    if (changed.isEmpty()) {
        // some rows saved and some not cannot come of one commit: the others were changed since
        changed << QStringLiteral("%1 из %2 строк").arg(total - ours).arg(total);
    }
    return CommitOutcome::Partly;
}

void TIBCustomDataSet::LeaveDoubt(CommitOutcome outcome)
{
    if (!m_inDoubt) {
        return;
    }
    m_inDoubt = false;
    switch (outcome) {
    case CommitOutcome::Saved:
        PrepareCommitApplied();
        CommitApplied();
        break;
    case CommitOutcome::NotSaved:
        break;
    case CommitOutcome::Partly:
        // what the server holds now is shown instead
        for (const std::uint32_t pos : d->rows.PendingPositions()) {
            if (const std::uint32_t rec = d->rows.At(pos).rec; rec != Impl::kNone) {
                d->rows.MarkStale(rec);
            }
        }
        CancelUpdates();
        break;
    }
}
