#include "platform/db/TIBCustomDataSet.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <optional>

#include "platform/db/CellFormat.h"
#include "platform/db/ConflictCheck.h"
#include "platform/db/PassCheck.h"
#include "platform/db/fb/Attachment.h"
#include "platform/db/fb/ServerCall.h"
#include "platform/db/RowBuffer.h"
#include "platform/db/TIBDatabase.h"
#include "platform/db/TableMetadata.h"
#include "platform/db/TIBTransaction.h"
#include "platform/db/Win1251.h"
#include "platform/db/DataSetImpl.h"
#include "platform/db/Progress.h"

namespace {

std::string Utf8(const QString& s)
{
    return s.toStdString();
}

} // namespace

TIBCustomDataSet::TIBCustomDataSet(QObject* owner) : TComponent(owner), d(std::make_unique<Impl>()) {}

// A destructor must let no exception out; CloseQuietly swallows what closing the cursor and
// freeing the statement throw.
TIBCustomDataSet::~TIBCustomDataSet()
{
    CloseQuietly();
}

TIBDatabase* TIBCustomDataSet::Database() const
{
    return m_database;
}

TIBTransaction* TIBCustomDataSet::Transaction() const
{
    return m_transaction;
}

// Shared by SetDatabase and SetTransaction: swaps the pointer and moves the destroyed watch to the
// new object. It refuses while the dataset is open, because the cursor and the statement belong to
// the old one.
template <class T>
void TIBCustomDataSet::Track(QPointer<T>& slot, T* next, const char* what)
{
    if (Active()) {
        throw UsageError(Utf8(Name()) + ": the " + what + " cannot change while the dataset is open");
    }
    if (slot) {
        // Without this, the later destruction of an object no longer used would clear a dataset
        // that works on another.
        disconnect(slot.data(), &QObject::destroyed, this, nullptr);
    }
    slot = next;
    if (next) {
        // The connection or the transaction may go first (an owner other than the form may
        // destroy its children in creation order): the handles that depend on it are dropped
        // without a call to the engine. The pointer itself is already null by then.
        connect(next, &QObject::destroyed, this, [this] { Abandon(); });
    }
}

void TIBCustomDataSet::SetDatabase(TIBDatabase* db)
{
    // Taken before Track overwrites m_database, since the old object's signals are still to be
    // disconnected.
    TIBDatabase* old = m_database.data();
    Track(m_database, db, "connection");
    if (old) {
        disconnect(old, &TIBDatabase::AttachmentLost, this, nullptr);
        disconnect(old, &TIBDatabase::Reattached, this, nullptr);
    }
    if (db) {
        connect(db, &TIBDatabase::AttachmentLost, this, [this] {
            // The rows and their cached changes stay; the cursor and the statement died.
            d->cursor.Abandon();
            d->select.Abandon();
            // A dataset that was closed when the connection was lost has nothing to read again and
            // stays closed.
            m_readAgain = Active();
        });
        connect(db, &TIBDatabase::Reattached, this, [this] { ReadAgain(); });
    }
}

// Closes and reopens the dataset, which puts the current row back on the first one. When a
// condition below fails, m_readAgain stays set, so a later Reattached can still bring the read
// about.
void TIBCustomDataSet::ReadAgain()
{
    // Only on a connection attached again, and only rows that hold nothing to write: while the
    // server is away, or changes are pending, the rows stay as they are.
    if (!m_readAgain || !m_database || !m_database->Connected() || d->state != TDataSetState::dsBrowse ||
        UpdatesPending()) {
        return;
    }
    // Cleared first, so that a Reattached arriving during the reopening returns at the check above
    // instead of starting a second one.
    m_readAgain = false;
    try {
        SetActive(false);
        SetActive(true);
    } catch (...) {
        // the dataset stays closed, as after a failed open; the next open reads it
    }
}

void TIBCustomDataSet::SetTransaction(TIBTransaction* tr)
{
    Track(m_transaction, tr, "transaction");
}

// The setting may change while the dataset is closed or has nothing pending; setting the value it
// already has is accepted at any time.
void TIBCustomDataSet::SetCachedUpdates(bool on)
{
    if (Active() && on != m_cachedUpdates && UpdatesPending()) {
        throw UsageError(Utf8(Name()) + ": CachedUpdates cannot change while changes are pending");
    }
    m_cachedUpdates = on;
}

void TIBCustomDataSet::SetBufferChunks(int rows)
{
    // Zero or a negative count falls back to 1000, so the chunk size is at least one row.
    m_bufferChunks = rows > 0 ? rows : 1000;
}

bool TIBCustomDataSet::Active() const
{
    return d->state != TDataSetState::dsInactive;
}

// The dataset's own transaction wins over the connection's default one. The result is null when
// there is neither, which callers have to check.
TIBTransaction* TIBCustomDataSet::EffectiveTransaction() const
{
    if (m_transaction) {
        return m_transaction;
    }
    return m_database ? m_database->DefaultTransaction() : nullptr;
}

// Throws instead of returning null, so callers can pass the result straight on to the engine.
Firebird::IAttachment* TIBCustomDataSet::AttachmentHandle() const
{
    if (!m_database || !m_database->Connected()) {
        throw UsageError(Utf8(Name()) + ": нет соединения с базой данных");
    }
    return m_database->Handle();
}

Firebird::ITransaction* TIBCustomDataSet::TransactionHandle() const
{
    TIBTransaction* tr = EffectiveTransaction();
    if (!tr || !tr->Active()) {
        throw UsageError(Utf8(Name()) + ": транзакция не запущена");
    }
    return tr->Handle();
}

std::string TIBCustomDataSet::WireText(const QString& text)
{
    return win1251::Encode(text);
}

// Carries out an opening that SetActive put off during loading, when the connection or the
// transaction might not have been set yet.
void TIBCustomDataSet::Loaded()
{
    if (m_streamedActive) {
        m_streamedActive = false;
        SetActive(true);
    }
}

void TIBCustomDataSet::SetActive(bool active)
{
    if (IsLoading()) {
        m_streamedActive = active;
        return;
    }
    if (active == Active()) {
        return;
    }
    if (!active) {
        CloseQuietly();
        emit ActiveChanged();
        emit StateChanged();
        emit CurrentChanged(-1);
        return;
    }

    if (m_database) {
        m_database->CheckConnection();
    }
    m_readAgain = false;
    progress::Scope work(progress::Work::Open);
    try {
        Firebird::IAttachment* att = AttachmentHandle();
        fb::Watch watch(att, !m_database->IsLocal());
        Firebird::ITransaction* tra = TransactionHandle();
        d->select = fb::Statement::Prepare(att, tra, WireText(SelectText()));
        if (!d->select.OutputMetadata()) {
            throw UsageError(Utf8(Name()) + ": the statement returns no rows");
        }
        d->layout = fb::MessageLayout::FromMetadata(d->select.OutputMetadata());
        if (d->layout.Count() == 0) {
            throw UsageError(Utf8(Name()) + ": the statement returns no columns");
        }
        d->Reset(d->layout.Length(), static_cast<std::size_t>(m_bufferChunks));
        for (std::size_t i = 0; i < d->layout.Count(); ++i) {
            const fb::Column& c = d->layout.At(i);
            auto field = std::make_unique<TField>(this, static_cast<int>(i));
            const TFieldType type = cell::TypeOf(c);
            const int size = type == TFieldType::ftString ? static_cast<int>(c.length / c.BytesPerChar()) : 0;
            field->Describe(c.name, type, size, -c.scale, c.type == SQL_TEXT, !c.nullable);
            d->fields.push_back(std::move(field));
        }
        const std::vector<bool> written = WrittenFields();
        for (std::size_t i = 0; i < d->fields.size(); ++i) {
            d->fields[i]->SetReadOnly(i < written.size() && !written[i]);
        }
        d->cursor = d->select.OpenCursor(tra, nullptr, nullptr, d->select.OutputMetadata());
        d->state = TDataSetState::dsBrowse;
        FetchChunk();
    } catch (...) {
        CloseQuietly();
        throw;
    }
    d->current = RecordCount() > 0 ? 0 : -1;
    d->bof = true;
    d->eof = RecordCount() == 0;
    emit ActiveChanged();
    emit StateChanged();
    emit CurrentChanged(d->current);
}

// This answer counts all fields as written, so SetActive makes none of them read-only.
std::vector<bool> TIBCustomDataSet::WrittenFields()
{
    return std::vector<bool>(d->fields.size(), true);
}

// Releases the cursor, then the statement, then the rows, and emits nothing: callers tell the
// views themselves. The two releases have separate try blocks, so a cursor that fails to close
// does not keep the statement from being freed.
void TIBCustomDataSet::CloseQuietly()
{
    if (!m_database || !m_database->Connected()) {
        // a call on the handles of a detached attachment would touch freed engine state
        Abandon();
        return;
    }
    TIBTransaction* tr = EffectiveTransaction();
    try {
        if (tr && tr->Active()) {
            d->cursor.Close();
        } else {
            d->cursor.Abandon(); // its transaction ended and took it along
        }
    } catch (...) {
        // the rows go anyway; a cursor the server already dropped cannot be closed
    }
    try {
        d->select.Free();
    } catch (...) {
    }
    d->Clear();
}

void TIBCustomDataSet::Abandon()
{
    // the connection has detached (or the transaction ended) under us: its handles are dead
    d->cursor.Abandon();
    d->select.Abandon();
    d->Clear();
}

void TIBCustomDataSet::CheckActive(const char* operation) const
{
    if (!Active()) {
        throw UsageError(Utf8(Name()) + "." + operation + ": набор данных закрыт");
    }
}

void TIBCustomDataSet::SetState(TDataSetState state)
{
    if (d->state != state) {
        d->state = state;
        emit StateChanged();
    }
}

// Stays quiet when the number is the same. Insert, Cancel and Delete emit CurrentChanged
// themselves, because there a different row can come to stand under the same number.
void TIBCustomDataSet::SetCurrent(int row)
{
    if (d->current != row) {
        d->current = row;
        emit CurrentChanged(row);
    }
}

// ---- fields

int TIBCustomDataSet::FieldCount() const
{
    return static_cast<int>(d->fields.size());
}

TField* TIBCustomDataSet::Fields(int index) const
{
    if (index < 0 || index >= FieldCount()) {
        throw UsageError(Utf8(Name()) + ": no field number " + std::to_string(index));
    }
    return d->fields[static_cast<std::size_t>(index)].get();
}

// An exact match is looked for through all fields before case is ignored, since quoted Firebird
// names such as "Id" and ID may stand side by side. Returns null when neither pass finds the name;
// FieldByName throws instead.
TField* TIBCustomDataSet::FindField(const QString& name) const
{
    for (const auto& f : d->fields) {
        if (f->FieldName() == name) {
            return f.get();
        }
    }
    for (const auto& f : d->fields) {
        if (f->FieldName().compare(name, Qt::CaseInsensitive) == 0) {
            return f.get();
        }
    }
    return nullptr;
}

TField* TIBCustomDataSet::FieldByName(const QString& name) const
{
    TField* f = FindField(name);
    if (!f) {
        throw UsageError(Utf8(Name()) + ": поле " + Utf8(name) + " не найдено");
    }
    return f;
}

std::vector<TIBCustomDataSet::ParamBinding> TIBCustomDataSet::BindByName(const QStringList& names) const
{
    std::vector<ParamBinding> out;
    out.reserve(static_cast<std::size_t>(names.size()));
    for (const QString& name : names) {
        // OLD_ asks for a field's old value and is cut off before the search. If no such field
        // exists, the whole name is tried: with a field OLD_PRICE and no PRICE, OLD_PRICE binds to
        // that field's present value.
        if (name.startsWith(QLatin1String("OLD_"), Qt::CaseInsensitive)) {
            if (TField* f = FindField(name.mid(4))) {
                out.push_back({f->Index(), true});
                continue;
            }
        }
        if (TField* f = FindField(name)) {
            out.push_back({f->Index(), false});
            continue;
        }
        throw UsageError(Utf8(Name()) + ": параметр " + Utf8(name) + " не соответствует ни одному полю");
    }
    return out;
}

// ---- rows

int TIBCustomDataSet::RecordCount() const
{
    // Counts the visible rows read so far, not those the server still holds: 10 slots with 2
    // deleted give 8.
    return static_cast<int>(d->order.Size()) - d->deleted;
}

bool TIBCustomDataSet::CanFetchMore() const
{
    return Active() && d->cursor.Open();
}

int TIBCustomDataSet::FetchChunk()
{
    // A server that stops answering in the middle of a chunk can be given up on (ServerCall.h).
    fb::Watch watch(m_database ? m_database->Handle() : nullptr, m_database && !m_database->IsLocal());
    int fetched = 0;
    const int chunk = m_bufferChunks;
    // Every row taken from the cursor must find its place: the room for the whole chunk is made
    // first, and a row's slot before the row is read, so that running out of memory fails before
    // the cursor moves and leaves the rows as they were.
    d->read->Reserve(d->read->Size() + static_cast<std::size_t>(chunk));
    while (fetched < chunk && d->cursor.Open()) {
        const auto id = static_cast<std::uint32_t>(d->read->Size());
        d->order.PushBack({id, Impl::kNone, TUpdateStatus::usUnmodified});
        // straight into the buffer: the row is kept as the message the server sent
        bool got = false;
        try {
            got = d->cursor.Fetch(d->read->Append());
        } catch (...) {
            if (d->read->Size() > id) {
                d->read->RemoveLast();
            }
            d->order.PopBack();
            throw;
        }
        if (!got) {
            d->read->RemoveLast();
            d->order.PopBack();
            break;
        }
        d->PushedBack();
        ++fetched;
    }
    return fetched;
}

void TIBCustomDataSet::FetchMore()
{
    if (!CanFetchMore()) {
        return;
    }
    progress::Scope work(progress::Work::Fetch);
    const int first = RecordCount();
    try {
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

int TIBCustomDataSet::CurrentRow() const
{
    return d->current;
}

bool TIBCustomDataSet::IsEmpty()
{
    if (!Active()) {
        return true;
    }
    // Reads a first row if none is there yet, so that an unread result is not taken for an empty
    // one.
    FetchUpTo(0);
    return RecordCount() == 0;
}

bool TIBCustomDataSet::Bof() const
{
    return !Active() || d->bof;
}

bool TIBCustomDataSet::Eof() const
{
    return !Active() || d->eof;
}

TDataSetState TIBCustomDataSet::State() const
{
    return d->state;
}

// Settles an unfinished edit before the dataset moves or rereads. Post may throw, for example for
// a required field left empty; the caller's move then does not happen and the row stays in edit.
void TIBCustomDataSet::CheckBrowseMode()
{
    if (d->state == TDataSetState::dsInsert && !d->editTouched) {
        // A new row left before any field was set goes, as a grid drops it when the user leaves.
        Cancel();
    } else if (d->state == TDataSetState::dsEdit || d->state == TDataSetState::dsInsert) {
        Post();
    }
}

void TIBCustomDataSet::First()
{
    CheckActive("First");
    CheckBrowseMode();
    SetCurrent(RecordCount() > 0 ? 0 : -1);
    d->bof = true;
    d->eof = RecordCount() == 0;
}

void TIBCustomDataSet::Last()
{
    CheckActive("Last");
    CheckBrowseMode();
    // The user may stop a long read: the rows read so far stay, and the last of them is current.
    progress::Scope work(progress::Work::FetchAll);
    while (CanFetchMore()) {
        FetchMore();
        if (!work.Step(static_cast<std::size_t>(RecordCount()))) {
            break;
        }
    }
    // For an empty dataset this gives -1, the number for no current row.
    SetCurrent(RecordCount() - 1);
    // After a stop by the user there are rows left to fetch, so the last row read does not count
    // as the end.
    d->eof = !CanFetchMore();
    d->bof = RecordCount() == 0;
}

void TIBCustomDataSet::Next()
{
    MoveBy(1);
}

void TIBCustomDataSet::Prior()
{
    MoveBy(-1);
}

// Moves by up to distance rows and returns how many it really moved, negative towards the start.
int TIBCustomDataSet::MoveBy(int distance)
{
    CheckActive("MoveBy");
    CheckBrowseMode();
    // Read after CheckBrowseMode, which may drop a new row and so change the current one.
    const int from = d->current;
    // Wider than int, so that a large distance added to the row number does not overflow.
    long long target = static_cast<long long>(from) + distance;
    if (distance > 0) {
        FetchUpTo(static_cast<int>(std::min<long long>(target, std::numeric_limits<int>::max() - 1)));
    }
    const int count = RecordCount();
    if (count == 0) {
        d->bof = d->eof = true;
        return 0;
    }
    target = std::clamp<long long>(target, 0, count - 1);
    const int moved = static_cast<int>(target) - from;
    // An end is reported when the move was cut short, not on arrival. In 10 rows, from row 8, Next
    // goes to row 9 with eof false; another Next moves 0 of 1 and sets eof. From row 1, a distance
    // of -3 moves -1 and sets bof.
    d->bof = distance < 0 && moved > distance;
    d->eof = distance > 0 && moved < distance;
    SetCurrent(static_cast<int>(target));
    return moved;
}

void TIBCustomDataSet::MoveTo(int row)
{
    CheckActive("MoveTo");
    CheckBrowseMode();
    FetchUpTo(row);
    const int count = RecordCount();
    if (count == 0) {
        SetCurrent(-1);
        d->bof = d->eof = true;
        return;
    }
    const int target = std::clamp(row, 0, count - 1);
    // Both are false even on the first or last row: a jump to a given row does not count as
    // running into an end.
    d->bof = d->eof = false;
    SetCurrent(target);
}

// ---- editing

void TIBCustomDataSet::Edit()
{
    CheckActive("Edit");
    if (d->state == TDataSetState::dsEdit || d->state == TDataSetState::dsInsert) {
        return;
    }
    // With no current row the first one is edited, and an empty dataset gets a new row, so a field
    // can be set without a call to Edit or Append beforehand.
    if (d->current < 0) {
        FetchUpTo(0);
        if (RecordCount() == 0) {
            Append();
            return;
        }
        SetCurrent(0);
    }
    d->editRow = d->current;
    const std::uint8_t* values = d->Values(d->current);
    // The edit works on a copy of the row. Cancel can then simply drop it, and Post can compare it
    // with what is stored.
    d->editBuf.assign(values, values + d->recordSize);
    d->editTouched = false;
    SetState(TDataSetState::dsEdit);
}

void TIBCustomDataSet::Insert()
{
    CheckActive("Insert");
    CheckBrowseMode();
    const int row = d->current < 0 ? 0 : d->current;
    const std::size_t pos = row < RecordCount() ? d->OrderIndex(row) : d->order.Size();
    d->order.Insert(pos, {Impl::kNone, Impl::kNone, TUpdateStatus::usInserted});
    d->InsertedAt(pos);
    EnterInsert(row);
}

// The new row at visible index row is in the order already: it becomes the current row, empty,
// in insert state.
void TIBCustomDataSet::EnterInsert(int row)
{
    d->editRow = row;
    d->editBuf = d->nullRecord;
    d->editTouched = false;
    // Set directly and announced below in any case: Insert at row 3 leaves the number 3 current,
    // and SetCurrent would tell nobody that another row now stands there.
    d->current = row;
    d->state = TDataSetState::dsInsert;
    emit RowInserted(row);
    emit CurrentChanged(row);
    emit StateChanged();
}

void TIBCustomDataSet::Append()
{
    CheckActive("Append");
    CheckBrowseMode();
    const int row = RecordCount();
    d->order.PushBack({Impl::kNone, Impl::kNone, TUpdateStatus::usInserted});
    d->PushedBack();
    EnterInsert(row);
}

void TIBCustomDataSet::Post()
{
    CheckActive("Post");
    if (d->state != TDataSetState::dsEdit && d->state != TDataSetState::dsInsert) {
        return;
    }
    for (const auto& f : d->fields) {
        // a field no statement writes is the server's to fill (a default, a computed value)
        if (f->Required() && !f->ReadOnly() && fb::IsNull(d->layout.At(static_cast<std::size_t>(f->Index())), d->editBuf.data())) {
            throw InputError("Поле «" + Utf8(f->FieldName()) + "» должно иметь значение");
        }
    }
    if (!m_cachedUpdates) {
        throw UsageError(Utf8(Name()) + ": запись без кэширования изменений не поддерживается");
    }
    const int row = d->editRow;
    const std::size_t pos = d->OrderIndex(row);
    const Impl::Slot was = d->order[pos];
    Impl::Slot slot = was;
    if (d->state == TDataSetState::dsEdit) {
        const std::uint8_t* before = d->Stored(slot);
        if (std::memcmp(before, d->editBuf.data(), d->recordSize) != 0) {
            if (slot.edit == Impl::kNone) {
                slot.edit = d->NewEdit();
            }
            std::memcpy(d->edits->At(slot.edit), d->editBuf.data(), d->recordSize);
            if (slot.status == TUpdateStatus::usUnmodified) {
                slot.status = TUpdateStatus::usModified;
            }
        }
    } else {
        slot.edit = d->NewEdit();
        std::memcpy(d->edits->At(slot.edit), d->editBuf.data(), d->recordSize);
        slot.status = TUpdateStatus::usInserted;
    }
    if (slot != was) {
        try {
            d->order.Set(pos, slot);
        } catch (...) {
            if (slot.edit != was.edit) {
                d->ReleaseEdit(slot.edit);
            }
            throw;
        }
    }
    const bool wasPending = was.Pending();
    if (!wasPending && slot.Pending()) {
        d->pending.Add(static_cast<std::uint32_t>(pos));
    }
    d->editRow = -1;
    d->state = TDataSetState::dsBrowse;
    emit RowChanged(row);
    emit StateChanged();
}

// Drops the edit in progress. An edited row falls back to what its slot holds, including changes
// posted earlier, while a new row is removed from the order.
void TIBCustomDataSet::Cancel()
{
    if (!Active()) {
        return;
    }
    if (d->state == TDataSetState::dsEdit) {
        const int row = d->editRow;
        d->editRow = -1;
        d->state = TDataSetState::dsBrowse;
        emit RowChanged(row);
        emit StateChanged();
    } else if (d->state == TDataSetState::dsInsert) {
        const int row = d->editRow;
        const std::size_t pos = d->OrderIndex(row);
        d->order.Erase(pos);
        d->ErasedAt(pos);
        d->editRow = -1;
        d->state = TDataSetState::dsBrowse;
        // The row that followed takes the number, or the last one if none did: dropping new row 4
        // behind four others leaves row 3 current, and dropping the sole row leaves -1.
        d->current = std::min(row, RecordCount() - 1);
        emit RowRemoved(row);
        emit CurrentChanged(d->current);
        emit StateChanged();
    }
}

void TIBCustomDataSet::Delete()
{
    CheckActive("Delete");
    if (d->state == TDataSetState::dsInsert) {
        Cancel();
        return;
    }
    if (d->state == TDataSetState::dsEdit) {
        d->editRow = -1;
        SetState(TDataSetState::dsBrowse);
    }
    const int row = d->current;
    if (row < 0 || row >= RecordCount()) {
        throw UsageError(Utf8(Name()) + ": нет строки для удаления");
    }
    if (!m_cachedUpdates) {
        throw UsageError(Utf8(Name()) + ": удаление без кэширования изменений не поддерживается");
    }
    const std::size_t pos = d->OrderIndex(row);
    Impl::Slot slot = d->order[pos];
    const std::uint32_t edit = slot.edit;
    if (slot.rec == Impl::kNone) {
        // an insert never written: nothing is left to write
        d->order.Erase(pos);
        d->ErasedAt(pos);
    } else {
        // a modified row is deleted under its key as read
        const bool wasPending = slot.Pending();
        slot.edit = Impl::kNone;
        slot.status = TUpdateStatus::usDeleted;
        d->order.Set(pos, slot);
        if (!wasPending) {
            d->pending.Add(static_cast<std::uint32_t>(pos));
        }
        ++d->deleted;
        d->Hidden(pos);
    }
    d->ReleaseEdit(edit);
    d->current = std::min(row, RecordCount() - 1);
    emit RowRemoved(row);
    emit CurrentChanged(d->current);
}

// Reads the current row again from the server. A row with a pending change is left alone, so that
// the reread does not mix with it; this includes a row whose edit CheckBrowseMode has just posted
// with changes.
void TIBCustomDataSet::Refresh()
{
    CheckActive("Refresh");
    CheckBrowseMode();
    if (m_database) {
        m_database->CheckConnection();
    }
    const int row = d->current;
    if (row < 0) {
        return;
    }
    const Impl::Slot slot = d->order[d->OrderIndex(row)];
    if (slot.status != TUpdateStatus::usUnmodified || slot.rec == Impl::kNone) {
        return;
    }
    RowReader reader(*this, *d);
    if (!reader.Valid()) {
        return;
    }
    // The row is read again under its existing record number, so its slot and its place in the
    // order stay the same. A false answer means the server has no such row.
    if (!reader.Read(slot.rec)) {
        throw ConflictError(Utf8(Name()) + ".Refresh",
                            "Строка не найдена на сервере: возможно, её удалил другой пользователь");
    }
    emit RowChanged(row);
}

// ---- cached changes

TIBCustomDataSet::RowCheck TIBCustomDataSet::CheckStatement()
{
    RowCheck check;
    check.one = RefreshStatement();
    if (check.one.text.isEmpty()) {
        return check;
    }
    // the row as this dataset read it, whatever its key has been edited to since
    for (ParamBinding& p : check.one.params) {
        p.asRead = true;
    }
    const auto shape = PassCheck::ParseSelect(check.one.text);
    if (!shape || shape->whereColumns.size() != static_cast<qsizetype>(check.one.params.size())) {
        return check;
    }
    const QSet<QString> where(shape->whereColumns.begin(), shape->whereColumns.end());
    if (!PassCheck::CoversUniqueKey(AttachmentHandle(), TransactionHandle(), shape->table, where)) {
        return check;
    }
    check.batchTable = TableMetadata::Quote(shape->table);
    for (qsizetype i = 0; i < shape->whereColumns.size(); ++i) {
        check.batchKey.emplace_back(TableMetadata::Quote(shape->whereColumns[i]),
                                    check.one.params[static_cast<std::size_t>(i)].field);
    }
    return check;
}

bool TIBCustomDataSet::UpdatesPending() const
{
    return !d->pending.Empty();
}

int TIBCustomDataSet::PendingCount() const
{
    return static_cast<int>(d->pending.Size());
}

TUpdateStatus TIBCustomDataSet::UpdateStatus(int row) const
{
    if (!Active() || row < 0 || row >= RecordCount()) {
        return TUpdateStatus::usUnmodified;
    }
    return d->order.Status(d->OrderIndex(row));
}

void TIBCustomDataSet::CancelUpdates()
{
    if (!Active()) {
        return;
    }
    if (d->state != TDataSetState::dsBrowse) {
        Cancel();
    }
    RowOrder kept;
    for (std::size_t pos = 0; pos < d->order.Size(); ++pos) {
        const Impl::Slot slot = d->order[pos];
        if (slot.rec == Impl::kNone) {
            continue; // inserted since the read
        }
        kept.PushBack({slot.rec, Impl::kNone, TUpdateStatus::usUnmodified});
    }
    d->ReplaceOrder(kept);
    ReReadStale();
    d->current = std::min(std::max(d->current, 0), RecordCount() - 1);
    emit DataReset();
    emit CurrentChanged(d->current);
    // rows kept across a new attachment only for their changes: now they are read again
    ReadAgain();
}

void TIBCustomDataSet::ReReadStale()
{
    std::vector<std::uint32_t> stale;
    stale.swap(d->stale);
    if (stale.empty()) {
        return;
    }
    std::sort(stale.begin(), stale.end());
    try {
        RowReader reader(*this, *d);
        if (!reader.Valid()) {
            return;
        }
        // what the server holds now, and a row it no longer has leaves the dataset
        RowOrder kept;
        for (std::size_t pos = 0; pos < d->order.Size(); ++pos) {
            const Impl::Slot slot = d->order[pos];
            if (std::binary_search(stale.begin(), stale.end(), slot.rec) && !reader.Read(slot.rec)) {
                continue;
            }
            kept.PushBack(slot);
        }
        d->ReplaceOrder(kept);
    } catch (const DatabaseError&) {
        // The server cannot be asked now: these rows stay as read, and the next apply that
        // writes them finds them changed again.
    } catch (const UsageError&) {
    }
}

void TIBCustomDataSet::ApplyCachedChanges()
{
    if (!Active()) {
        return; // a closed dataset holds no changes
    }
    CheckBrowseMode();
    d->stale.clear();
    if (!UpdatesPending()) {
        return;
    }
    Firebird::IAttachment* att = AttachmentHandle();
    Firebird::ITransaction* tra = TransactionHandle();

    struct Prepared {
        RowStatement def;
        fb::Statement stmt;
        std::unique_ptr<Impl::Binder> binder;
    };
    std::optional<Prepared> prepared[3];
    const std::string op = Utf8(Name()) + ".ApplyUpdates";
    m_passesCheckedAtOnce = 0;

    // Whether a table's passes may be checked at once, asked of the server once per apply (the
    // deletions and the modifications usually write the same table by the same key). Keyed by the
    // table and, for a given statement, the sorted columns of its where clause.
    std::map<std::pair<QString, std::optional<QStringList>>, std::optional<int>> singleRowRelations;
    auto singleRowRelation = [&](const QString& table, const QSet<QString>* whereColumns) {
        std::optional<QStringList> columns;
        if (whereColumns) {
            columns = QStringList(whereColumns->begin(), whereColumns->end());
            columns->sort();
        }
        auto it = singleRowRelations.find({table, columns});
        if (it == singleRowRelations.end()) {
            it = singleRowRelations.emplace(std::pair{table, columns},
                                            PassCheck::SingleRowRelation(att, tra, table, whereColumns)).first;
        }
        return it->second;
    };

    auto wanted = [&](const Impl::Slot& slot, TUpdateStatus status) {
        return slot.status == status && slot.Pending();
    };
    auto rewrap = [&](const DatabaseError& e) {
        if (e.Operation().rfind(op, 0) == 0) {
            throw;
        }
        throw e.Reworded(op + " / " + e.Operation(), e.EngineText());
    };
    // A failure names the row it came from: the table and the row's key.
    auto markRow = [&](DatabaseError& e, const Impl::Slot& slot) {
        const std::uint8_t* rec = slot.status == TUpdateStatus::usInserted ? d->Stored(slot) : d->AsRead(slot);
        e.SetRow(Utf8(TableText()), Utf8(RowKeyText(rec)));
    };
    auto execute = [&](Prepared& p, const Impl::Slot& slot) {
        const std::uint8_t* asRead = d->AsRead(slot);
        const std::uint8_t* asEdited = slot.edit == Impl::kNone ? asRead : d->edits->At(slot.edit);
        try {
            p.binder->Fill(asEdited, asRead, att, tra);
            p.stmt.Execute(tra, p.binder->Metadata(), p.binder->Buffer(), nullptr, nullptr);
        } catch (DatabaseError& e) {
            markRow(e, slot);
            throw;
        }
        progress::Advance();
        if (progress::Ending()) {
            // The program is ending: the connection undoes the whole attempt.
            throw WorkStopped(op + ": сохранение изменений прервано");
        }
    };
    auto savepoint = [&](const char* verb) {
        fb::ExecuteImmediate(att, tra, std::string(verb) + " SKLAD_APPLY_PASS", 3, "ApplyUpdates (pass savepoint)");
    };

    // Every modification and deletion is first read back from the server, a batch of rows at a
    // time just before they are written. Once a row is found changed, gone or not alone, nothing
    // more is written, but the rest is still read, so that every such row is known at once.
    std::unique_ptr<ConflictCheck> checker;
    std::size_t changed = 0;
    std::size_t ambiguous = 0;
    std::vector<ConflictCheck::Verdict> verdicts;
    QStringList changedKeys;  // for the failure's report, the first few
    auto makeChecker = [&] {
        try {
            if (!checker) {
                checker = std::make_unique<ConflictCheck>(*this, *d, att, tra, CheckBatchRows());
            }
        } catch (const DatabaseError& e) {
            rewrap(e);
        }
    };
    auto check = [&](const std::vector<std::uint32_t>& rows, std::size_t from, std::size_t n) {
        try {
            if (!checker->Enabled()) {
                return;
            }
            checker->Check(rows, from, n, verdicts);
        } catch (const DatabaseError& e) {
            rewrap(e);
        }
        for (std::size_t i = 0; i < n; ++i) {
            switch (verdicts[i]) {
            case ConflictCheck::Verdict::Same:
                break;
            case ConflictCheck::Verdict::Ambiguous:
                // which of the equal rows the user meant cannot be known: none is read again
                ++ambiguous;
                break;
            case ConflictCheck::Verdict::Changed:
            case ConflictCheck::Verdict::Gone:
                ++changed;
                d->stale.push_back(d->order[rows[from + i]].rec);
                if (changedKeys.size() < 10) {
                    changedKeys << RowKeyText(d->AsRead(d->order[rows[from + i]]));
                }
                break;
            }
        }
    };
    auto failed = [&] { return changed + ambiguous > 0; };
    auto chunk = [&]() -> std::size_t { return checker && checker->Enabled() ? checker->BatchRows() : 1; };

    // One pass of modifications or deletions checked at once: every statement run under a
    // savepoint, then the server's write counters must show exactly one row per statement (see
    // PassCheck). True when accepted; otherwise the pass is undone for the row-by-row check. A
    // pass in which a row was found changed ends unwritten (the caller's savepoint undoes it).
    auto writeCounted = [&](Prepared& p, PassCheck::Kind pk, const std::vector<std::uint32_t>& rows, int relation,
                            bool& readBack) {
        savepoint("SAVEPOINT");
        std::optional<PassCheck::Counters> before;
        std::optional<PassCheck::Counters> after;
        std::uint64_t run = 0;
        try {
            before = PassCheck::ReadCounters(att);
            if (before) {
                for (std::size_t from = 0; from < rows.size(); from += chunk()) {
                    const std::size_t n = std::min(chunk(), rows.size() - from);
                    check(rows, from, n);
                    for (std::size_t i = 0; i < n && !failed(); ++i) {
                        execute(p, d->order[rows[from + i]]);
                        ++run;
                    }
                }
                readBack = true;
                if (!failed()) {
                    after = PassCheck::ReadCounters(att);
                }
            }
        } catch (...) {
            // as far as the row-by-row way would have got: the rows before the failure stay
            // pending, and the caller's own savepoint undoes the attempt
            try {
                savepoint("RELEASE SAVEPOINT");
            } catch (const DatabaseError&) {
            }
            throw;
        }
        if (failed() || (after && PassCheck::OnlyMoved(*before, *after, pk, relation, run))) {
            savepoint("RELEASE SAVEPOINT");
            m_passesCheckedAtOnce += failed() ? 0 : 1;
            return true;
        }
        savepoint("ROLLBACK TO SAVEPOINT");
        savepoint("RELEASE SAVEPOINT");
        progress::Retreat(run); // written again row by row
        return false;
    };

    // Deletions first, then modifications, then insertions: a row deleted and entered again
    // under the same key, or a key moved away and reused, is then written without a conflict.
    auto writeAll = [&](ChangeKind kind, TUpdateStatus status) {
        // the pass's rows in buffer order, found among the pending ones alone
        std::vector<std::uint32_t> rows;
        for (const std::uint32_t pos : d->pending.Sorted()) {
            if (wanted(d->order[pos], status)) {
                rows.push_back(pos);
            }
        }
        if (rows.empty()) {
            return;
        }
        const bool checked = kind != ChangeKind::Insert;
        if (checked) {
            makeChecker();
        }
        if (failed()) {
            // only read now, to know every row that changed
            for (std::size_t from = 0; checked && from < rows.size(); from += chunk()) {
                check(rows, from, std::min(chunk(), rows.size() - from));
            }
            return;
        }
        auto& p = prepared[static_cast<int>(kind)];
        bool readBack = false;
        try {
            Prepared fresh;
            fresh.def = WriteStatement(kind);
            fresh.stmt = fb::Statement::Prepare(att, tra, WireText(fresh.def.text));
            fresh.binder = std::make_unique<Impl::Binder>(*d, fresh.def.params, "ApplyUpdates");
            p = std::move(fresh);
            if (p->def.mustTouchRow && rows.size() >= static_cast<std::size_t>(PassCheckMinRows())) {
                std::optional<int> relation;
                const PassCheck::Kind pk =
                    kind == ChangeKind::Delete ? PassCheck::Kind::Delete : PassCheck::Kind::Modify;
                if (p->def.atMostOneRow) {
                    relation = singleRowRelation(p->def.table, nullptr);
                } else if (const auto shape = PassCheck::Parse(p->def.text, pk)) {
                    relation = singleRowRelation(shape->table, &shape->whereColumns);
                }
                if (relation && writeCounted(*p, pk, rows, *relation, readBack)) {
                    return;
                }
            }
        } catch (const DatabaseError& e) {
            rewrap(e);
        }
        for (std::size_t from = 0; from < rows.size(); from += chunk()) {
            const std::size_t n = std::min(chunk(), rows.size() - from);
            if (checked && !readBack) {
                check(rows, from, n);
            }
            for (std::size_t i = 0; i < n && !failed(); ++i) {
                const Impl::Slot& slot = d->order[rows[from + i]];
                try {
                    execute(*p, slot);
                    if (p->def.mustTouchRow && p->stmt.AffectedRecords() == 0) {
                        ConflictError conflict(op,
                                               kind == ChangeKind::Delete
                                                   ? "Удаляемая строка не найдена на сервере: возможно, её изменил или удалил другой пользователь"
                                                   : "Изменяемая строка не найдена на сервере: возможно, её изменил или удалил другой пользователь");
                        markRow(conflict, slot);
                        throw conflict;
                    }
                } catch (const DatabaseError& e) {
                    rewrap(e);
                }
            }
        }
    };
    writeAll(ChangeKind::Delete, TUpdateStatus::usDeleted);
    writeAll(ChangeKind::Modify, TUpdateStatus::usModified);
    if (!failed()) {
        writeAll(ChangeKind::Insert, TUpdateStatus::usInserted);
        return;
    }
    std::string why;
    if (changed > 0) {
        why = "Строки изменены или удалены другим пользователем после того, как были прочитаны: " +
              std::to_string(changed);
    }
    if (ambiguous > 0) {
        why += (why.empty() ? "" : "; ") +
               std::string("строки совпадают на сервере с другими, и неясно, какую из них записать: ") +
               std::to_string(ambiguous);
    }
    ConflictError conflict(op, why);
    if (!changedKeys.isEmpty()) {
        conflict.SetRow(Utf8(TableText()), Utf8(changedKeys.join(QStringLiteral("; ")) +
                                                (changed > static_cast<std::size_t>(changedKeys.size())
                                                     ? QStringLiteral("; ...")
                                                     : QString())));
    }
    throw conflict;
}

void TIBCustomDataSet::SetCheckBatchRows(int rows)
{
    if (rows < 0) {
        throw UsageError("TIBCustomDataSet::SetCheckBatchRows: a negative number of rows");
    }
    m_checkBatchRows = rows;
}

std::size_t TIBCustomDataSet::CheckBatchRows() const
{
    if (m_checkBatchRows > 0) {
        return static_cast<std::size_t>(m_checkBatchRows);
    }
    // Rows checked per statement where the key allows it: over a network each statement is a
    // round trip, embedded a batch saves the per-statement cost of the engine. The statement's
    // prepare grows faster than its rows (see bench/README.md), so batches stay small.
    constexpr std::size_t kLocal = 16;
    constexpr std::size_t kRemote = 32;
    return m_database && m_database->IsLocal() ? kLocal : kRemote;
}

void TIBCustomDataSet::SetPassCheckMinRows(int rows)
{
    if (rows < 0) {
        throw UsageError("TIBCustomDataSet::SetPassCheckMinRows: a negative number of rows");
    }
    m_passCheckMinRows = rows;
}

int TIBCustomDataSet::PassCheckMinRows() const
{
    if (m_passCheckMinRows > 0) {
        return m_passCheckMinRows;
    }
    // Checking a pass at once has a fixed cost: its savepoint, two reads of the counters, and
    // above all the system-table queries deciding whether the table qualifies, which the server
    // prepares afresh. Embedded, a row's own check is so cheap that at a thousand rows the
    // row-by-row check was still the cheaper one. Over a network every row's check is a round
    // trip, and the fixed cost is some seven of them.
    constexpr int kLocal = 1024;
    constexpr int kRemote = 16;
    return m_database && m_database->IsLocal() ? kLocal : kRemote;
}

void TIBCustomDataSet::CommitApplied()
{
    if (!Active()) {
        return;
    }
    d->stale.clear();
    // Only the rows that were written change: a deletion's slot stays hidden, empty; an insert or
    // a modification becomes its row as read. The rest of the order is not touched.
    int first = -1;
    int last = -1;
    for (const std::uint32_t pos : d->pending.Sorted()) {
        Impl::Slot slot = d->order[pos];
        if (slot.status == TUpdateStatus::usDeleted) {
            slot.rec = Impl::kNone;
            d->order.Set(pos, slot);
            continue;
        }
        if (slot.edit != Impl::kNone) {
            if (slot.rec == Impl::kNone) {
                slot.rec = static_cast<std::uint32_t>(d->read->Size());
                d->read->Append();
            }
            std::memcpy(d->read->At(slot.rec), d->edits->At(slot.edit), d->recordSize);
            slot.edit = Impl::kNone;
        }
        slot.status = TUpdateStatus::usUnmodified;
        d->order.Set(pos, slot);
        const int row = d->VisibleRow(pos);
        first = first < 0 ? row : first;
        last = row;
    }
    // No row holds an edit any more (a row being inserted holds none until it is posted).
    d->pending.Clear();
    d->edits->Clear();
    std::vector<std::uint32_t>().swap(d->freeEdits);
    if (first >= 0) {
        emit RowsChanged(first, last);
    }
    ReadAgain();
}

// ---- reading any row

QString TIBCustomDataSet::DisplayText(int row, int field) const
{
    const std::uint8_t* rec = d->ValuesChecked(row, field, Name());
    const fb::Column& c = d->layout.At(static_cast<std::size_t>(field));
    if (c.IsTextBlob()) {
        // Memo text may have to come from the server, so both handles are needed, and either one
        // throws when it is not available.
        return d->MemoText(c, rec, AttachmentHandle(), TransactionHandle());
    }
    return cell::Text(c, rec, true);
}

QVariant TIBCustomDataSet::Value(int row, int field) const
{
    return CellValue(field, d->ValuesChecked(row, field, Name()));
}

QVariant TIBCustomDataSet::CellValue(int field, const std::uint8_t* rec) const
{
    const fb::Column& c = d->layout.At(static_cast<std::size_t>(field));
    if (c.IsTextBlob()) {
        // NULL is answered before the handles are asked for, so an empty memo can be read without
        // a connection.
        if (fb::IsNull(c, rec)) {
            return {};
        }
        return d->MemoText(c, rec, AttachmentHandle(), TransactionHandle());
    }
    return cell::Value(c, rec);
}

bool TIBCustomDataSet::IsNull(int row, int field) const
{
    const std::uint8_t* rec = d->ValuesChecked(row, field, Name());
    return fb::IsNull(d->layout.At(static_cast<std::size_t>(field)), rec);
}

QVariant TIBCustomDataSet::OldValue(int row, int field) const
{
    // Called for its checks on the row and field numbers; the values it returns are the present
    // ones and are not used.
    d->ValuesChecked(row, field, Name());
    const Impl::Slot& slot = d->order[d->OrderIndex(row)];
    // Takes the record as read from the server, past any posted edit, and formats it just as Value
    // does.
    return CellValue(field, d->AsRead(slot));
}
