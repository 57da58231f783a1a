// The fetch: rows taken from the dataset's cursor into its buffer, a chunk at a time, only when
// a view or a navigation step needs rows past those already read (a Firebird 3 cursor moves
// forward only, so every row once read is kept).
#include "platform/db/dataset/TIBCustomDataSet.h"

#include "platform/core/Memory.h"
#include "platform/db/dataset/DataSetImpl.h"
#include "platform/core/Progress.h"
#include "platform/db/failure/StoreFactError.h"
#include "platform/db/connection/TIBDatabase.h"
#include "platform/db/fb/Attachment.h"
#include "platform/db/fb/ServerCall.h"
#include "platform/db/fb/Statement.h"

bool TIBCustomDataSet::CanFetchMore() const
{
    // while an open reads the rest of its first chunk, the rows told so far are all there are
    return Active() && !d->opening && (d->cursor.Open() || m_cutShort);
}

bool TIBCustomDataSet::Busy() const
{
    return d->opening || progress::Busy() || (m_database && m_database->Calls().Busy());
}

void TIBCustomDataSet::ReadOn()
{
    // Attached again first where the server dropped the attachment; a reattach with nothing
    // pending reads the dataset again whole instead.
    m_database->CheckConnection();
    if (!m_cutShort || !Active()) {
        return;
    }
    fb::Attachment& att = ClientAttachment();
    fb::Watch watch(&m_database->Calls(), att.get(), !m_database->IsLocal());
    fb::Transaction& tra = ClientTransaction();
    fb::Statement select = fb::Statement::Prepare(att, tra, WireText(SelectText()));
    const fb::MessageLayout layout =
        select.OutputMetadata() ? fb::MessageLayout::FromMetadata(select.OutputMetadata()) : fb::MessageLayout();
    bool same = layout.Count() == d->layout.Count() && layout.Length() == d->layout.Length();
    for (std::size_t i = 0; same && i < layout.Count(); ++i) {
        const fb::Column& a = layout.At(i);
        const fb::Column& b = d->layout.At(i);
        same = a.type == b.type && a.otherCode == b.otherCode && a.length == b.length && a.scale == b.scale &&
            a.offset == b.offset;
    }
    if (!same) {
        throw StoreFactError(StoreFactError::Fact::ColumnsChanged, {},
                             Name().toStdString() +
                                 ": the rest of the rows are not read: on the new attachment the "
                                 "select gives other columns");
    }
    fb::Cursor cursor = select.OpenCursor(tra, nullptr, nullptr, select.OutputMetadata());
    // past the rows the dataset holds, handed to the server's waiting thread as one call
    std::size_t skipped = 0;
    while (skipped < m_cursorRows && cursor.Open()) {
        const std::size_t n = cursor.Fetch(m_cursorRows - skipped, d->rows.RecordSize(), [](const std::uint8_t*) {});
        if (n == 0) {
            break;
        }
        skipped += n;
    }
    d->select = std::move(select);
    d->cursor = std::move(cursor);
    m_cutShort = false;
}

namespace {
const char kFetchOutOfMemory[] =
    "Недостаточно памяти, чтобы прочитать ещё строки: прочитанные строки остались, остальные не прочитаны";
} // namespace

int TIBCustomDataSet::FetchChunk()
{
    return FetchRows(static_cast<std::size_t>(m_bufferChunks), false);
}

int TIBCustomDataSet::FetchRows(std::size_t rows, bool announceOpen)
{
    // A server that stops answering in the middle of a chunk can be given up on (ServerCall.h).
    fb::Watch watch(m_database ? &m_database->Calls() : nullptr, m_database ? m_database->Attachment().get() : nullptr,
                    m_database && !m_database->IsLocal());
    try {
        return FetchRowsInto(rows, announceOpen);
    } catch (const memory::OutOfMemory&) {
        throw;
    } catch (const std::bad_alloc&) {
        // every row in the buffer is whole and in the order: the one that failed is not there
        throw memory::OutOfMemory(kFetchOutOfMemory);
    }
}

int TIBCustomDataSet::FetchRowsInto(std::size_t rows, bool announceOpen)
{
    // The rows must not take the room the window needs to go on (to say that they stopped, among
    // other things): a fetch stops short of that.
    memory::EnsureRoom(memory::kFetchHeadroom, kFetchOutOfMemory);
    // Every row taken from the cursor must find its place: the room for all of them is made
    // first, so that running out of memory fails before the cursor moves. A row's slot is put in
    // place before the row is copied: when it cannot be, the row stays with the cursor for the
    // next fetch and the rows are as they were.
    d->rows.ReserveRead(rows);
    // The open is told while the server reads the rows: the views show the rows read so far
    // meanwhile (only the cursor's staging area is written beside them).
    auto announce = [this] { AnnounceOpen(); };
    const std::size_t fetched = d->cursor.Fetch(
        rows, d->rows.RecordSize(),
        // the row is kept as the message the server sent
        [this](const std::uint8_t* msg) { d->rows.AddRead(msg); },
        announceOpen ? fb::MeanwhileOf(announce) : fb::Meanwhile{});
    m_cursorRows += fetched;
    return static_cast<int>(fetched);
}

void TIBCustomDataSet::FetchMore()
{
    if (!CanFetchMore()) {
        return;
    }
    progress::Scope work(progress::Work::Fetch);
    const int first = RecordCount();
    try {
        if (m_cutShort && !d->cursor.Open()) {
            ReadOn();
        }
        FetchChunk();
    } catch (...) {
        // the rows that did arrive before the failure are in the buffer: the views must know
        if (RecordCount() > first) {
            emit RowsAppended(first, RecordCount() - 1);
        }
        throw;
    }
    if (RecordCount() > first) {
        emit RowsAppended(first, RecordCount() - 1);
    }
}

void TIBCustomDataSet::FetchUpTo(int row)
{
    while (row >= RecordCount() && CanFetchMore()) {
        FetchMore();
    }
}
