#include "platform/db/dataset/TIBCustomDataSet.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

#include "platform/core/Log.h"
#include "platform/core/Memory.h"
#include "platform/db/fields/CellFormat.h"
#include "platform/db/write/ConflictCheck.h"
#include "platform/db/fb/Attachment.h"
#include "platform/db/fb/ServerCall.h"
#include "platform/db/connection/ServerWork.h"
#include "platform/db/connection/TIBDatabase.h"
#include "platform/db/connection/TIBTransaction.h"
#include "platform/db/fb/Win1251.h"
#include "platform/db/dataset/DataSetImpl.h"
#include "platform/core/Progress.h"

namespace {

std::string Utf8(const QString& s)
{
    return s.toStdString();
}

// Every dataset of the process, for the log of what a run drops as it ends. The datasets live
// on one thread, as the views that show them do.
std::vector<TIBCustomDataSet*> g_dataSets;

} // namespace

TIBCustomDataSet::TIBCustomDataSet(QObject* owner) : TComponent(owner), d(std::make_unique<Impl>())
{
    g_dataSets.push_back(this);
}

TIBCustomDataSet::~TIBCustomDataSet()
{
    g_dataSets.erase(std::remove(g_dataSets.begin(), g_dataSets.end(), this), g_dataSets.end());
    CloseQuietly();
}

void TIBCustomDataSet::LogDroppedEverywhere(const QString& why, bool hurried) noexcept
{
    try {
        LogDropped(std::vector<const TIBCustomDataSet*>(g_dataSets.begin(), g_dataSets.end()), why, hurried);
    } catch (...) {
        // no room even for the list: the end goes on without its log
    }
}

TIBDatabase* TIBCustomDataSet::Database() const
{
    return m_database;
}

TIBTransaction* TIBCustomDataSet::Transaction() const
{
    return m_transaction;
}

template <class T>
void TIBCustomDataSet::Track(QPointer<T>& slot, T* next, const char* what)
{
    if (Active()) {
        throw UsageError(Utf8(Name()) + ": the " + what + " cannot change while the dataset is open");
    }
    if (slot) {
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
    TIBDatabase* old = m_database.data();
    Track(m_database, db, "connection");
    if (old) {
        disconnect(old, &TIBDatabase::AttachmentLost, this, nullptr);
        disconnect(old, &TIBDatabase::Reattached, this, nullptr);
        disconnect(old, &TIBDatabase::DatabaseReplaced, this, nullptr);
        disconnect(old, &TIBDatabase::TransactionEnding, this, nullptr);
        disconnect(old, &TIBDatabase::TransactionRestarted, this, nullptr);
    }
    if (db) {
        connect(db, &TIBDatabase::AttachmentLost, this, [this] {
            // The rows and their cached changes stay; the cursor and the statement died, and the
            // rows it had still to give are read on from a new one (ReadOn).
            m_cutShort = m_cutShort || (Active() && d->cursor.Open());
            d->cursor.Abandon();
            d->select.Abandon();
            m_readAgain = Active();
        });
        connect(db, &TIBDatabase::Reattached, this, [this] { ReadAgain(); });
        connect(db, &TIBDatabase::DatabaseReplaced, this, [this] { DropForOtherDatabase(); });
        connect(db, &TIBDatabase::TransactionEnding, this, [this](TIBTransaction* tr) {
            if (tr != EffectiveTransaction() || !Active()) {
                return;
            }
            // The cursor ends with its transaction; the rows and their cached changes stay, and
            // are read again in the new one once nothing of theirs is pending, or read on from a
            // new cursor meanwhile (ReadOn).
            m_cutShort = m_cutShort || d->cursor.Open();
            try {
                d->cursor.Close();
            } catch (...) {
            }
            d->cursor.Abandon();
            m_readAgain = true;
        });
        connect(db, &TIBDatabase::TransactionRestarted, this, [this](TIBTransaction* tr) {
            if (tr == EffectiveTransaction()) {
                ReadAgain();
            }
        });
    }
}

void TIBCustomDataSet::DropForOtherDatabase()
{
    if (!Active()) {
        return;
    }
    m_inDoubt = false;
    if (d->state != TDataSetState::dsBrowse) {
        CheckBrowseMode();
    }
    const QStringList changes = CachedChangesText();
    if (!changes.isEmpty()) {
        m_database->CountDropped(static_cast<int>(changes.size()));
        try {
            Log::Write(QStringLiteral("Изменения отброшены: по адресу базы данных теперь другая база"),
                       {QStringLiteral("%1: изменения для прежней базы в новую не записаны").arg(TableText())},
                       changes);
        } catch (...) {
        }
    }
    // none of the rows is of this database: all of them are read from it again (Reattached)
    d->rows.ForgetStale();
    m_cutShort = false;
    m_readAgain = true;
    CancelUpdates();
}

void TIBCustomDataSet::ReadAgain()
{
    // Only on a connection attached again (or a transaction started again), and only rows that
    // hold nothing to write: while the server is away, or changes are pending, the rows stay as
    // they are.
    TIBTransaction* tr = EffectiveTransaction();
    if (!m_readAgain || !m_database || !m_database->Connected() || !tr || !tr->Active() ||
        d->state != TDataSetState::dsBrowse || UpdatesPending()) {
        return;
    }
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

void TIBCustomDataSet::SetCachedUpdates(bool on)
{
    if (Active() && on != m_cachedUpdates && UpdatesPending()) {
        throw UsageError(Utf8(Name()) + ": CachedUpdates cannot change while changes are pending");
    }
    m_cachedUpdates = on;
}

void TIBCustomDataSet::SetBufferChunks(int rows)
{
    m_bufferChunks = rows > 0 ? rows : 1000;
}

bool TIBCustomDataSet::Active() const
{
    return d->state != TDataSetState::dsInactive;
}

TIBTransaction* TIBCustomDataSet::EffectiveTransaction() const
{
    if (m_transaction) {
        return m_transaction;
    }
    return m_database ? m_database->DefaultTransaction() : nullptr;
}

fb::Attachment& TIBCustomDataSet::ClientAttachment() const
{
    if (!m_database || !m_database->Connected()) {
        throw UsageError(Utf8(Name()) + ": the database is not connected");
    }
    return m_database->Attachment();
}

fb::Transaction& TIBCustomDataSet::ClientTransaction() const
{
    TIBTransaction* tr = EffectiveTransaction();
    if (!tr || !tr->Active()) {
        throw UsageError(Utf8(Name()) + ": the transaction is not active");
    }
    return tr->Transaction();
}

std::string TIBCustomDataSet::WireText(const QString& text)
{
    return win1251::Encode(text);
}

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
        CheckNotOpening("Close");
        // Closed with work never written (the table switched under pending edits, say): the
        // work goes, and the log keeps it so that it can be entered again. Work in doubt is told
        // as such.
        if (InDoubt()) {
            ForgetDoubt();
        } else if (HoldsUnwritten()) {
            LogDropped({this}, QStringLiteral("набор данных %1 (%2) закрыт").arg(Name(), TableText()), false);
        }
        CloseQuietly();
        emit ActiveChanged();
        emit StateChanged();
        emit CurrentChanged(-1);
        return;
    }

    // The select's prepare is the open's first call: it stands in for the connection's check.
    const auto prepare = [this] {
        d->select = fb::Statement::Prepare(ClientAttachment(), ClientTransaction(), WireText(SelectText()));
    };
    if (m_database) {
        m_database->FirstCall(prepare);
    } else {
        prepare();
    }
    m_readAgain = false;
    m_cutShort = false;
    m_cursorRows = 0;
    progress::Scope work(progress::Work::Open);
    int told = 0; // rows the open was told with, when it was told before its chunk was read
    try {
        fb::Attachment& att = ClientAttachment();
        fb::Watch watch(&m_database->Calls(), att.get(), !m_database->IsLocal());
        fb::Transaction& tra = ClientTransaction();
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
            auto field = std::make_unique<TField>(this, static_cast<FieldHost&>(*this), static_cast<int>(i));
            const TFieldType type = cell::TypeOf(c);
            const int size = type == TFieldType::ftString ? static_cast<int>(c.length / c.BytesPerChar()) : 0;
            field->Describe(c.name, type, size, -c.scale, c.type == fb::ColumnType::Char, !c.nullable);
            d->fields.push_back(std::move(field));
        }
        const std::vector<bool> written = WrittenFields();
        for (std::size_t i = 0; i < d->fields.size(); ++i) {
            d->fields[i]->SetReadOnly(i < written.size() && !written[i]);
        }
        d->cursor = d->select.OpenCursor(tra, nullptr, nullptr, d->select.OutputMetadata());
        d->state = TDataSetState::dsBrowse;
        if (const int early = EarlyRows(); early > 0) {
            // The rows the views show first; the open is told while the rest of the chunk is read.
            FetchRows(static_cast<std::size_t>(early), false);
            if (d->cursor.Open()) {
                told = RecordCount();
                FetchRows(static_cast<std::size_t>(m_bufferChunks - told), true);
            }
        } else {
            FetchChunk();
        }
    } catch (...) {
        const bool wasTold = d->opening;
        CloseQuietly();
        if (wasTold) {
            emit ActiveChanged();
            emit StateChanged();
            emit CurrentChanged(-1);
        }
        throw;
    }
    if (d->opening) {
        d->opening = false;
        if (RecordCount() > told) {
            emit RowsAppended(told, RecordCount() - 1);
        }
        return;
    }
    TellOpen();
}

void TIBCustomDataSet::TellOpen()
{
    d->current = RecordCount() > 0 ? 0 : -1;
    d->bof = true;
    d->eof = RecordCount() == 0;
    emit ActiveChanged();
    emit StateChanged();
    emit CurrentChanged(d->current);
}

int TIBCustomDataSet::EarlyRows() const
{
    // Embedded, the rest of a chunk costs about what painting does: the open is told once.
    if (m_shownRows == 0 || m_shownRows >= m_bufferChunks || !m_database || m_database->IsLocal() ||
        !d->memoFlags.empty()) {
        return 0;
    }
    return m_shownRows;
}

void TIBCustomDataSet::AnnounceOpen()
{
    d->opening = true;
    TellOpen();
    emit FirstRowsRead();
}

void TIBCustomDataSet::CheckNotOpening(const char* operation) const
{
    if (d->opening) {
        throw UsageError(Utf8(Name()) + "." + operation + ": the open is still reading its first rows");
    }
}

std::vector<bool> TIBCustomDataSet::WrittenFields()
{
    return std::vector<bool>(d->fields.size(), true);
}

void TIBCustomDataSet::CloseQuietly()
{
    if (!m_database || !m_database->Connected()) {
        // a call on the handles of a detached attachment would touch freed engine state
        Abandon();
        return;
    }
    TIBTransaction* tr = EffectiveTransaction();
    // Closing the cursor and freeing the statement are calls to the server too.
    const ServerWork work(m_database, progress::Work::Close);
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
        throw UsageError(Utf8(Name()) + "." + operation + ": the dataset is closed");
    }
}

void TIBCustomDataSet::SetState(TDataSetState state)
{
    if (d->state != state) {
        d->state = state;
        emit StateChanged();
    }
}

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
        throw UsageError(Utf8(Name()) + ": no field " + Utf8(name));
    }
    return f;
}

std::vector<TIBCustomDataSet::ParamBinding> TIBCustomDataSet::BindByName(const QStringList& names) const
{
    std::vector<ParamBinding> out;
    out.reserve(static_cast<std::size_t>(names.size()));
    for (const QString& name : names) {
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
        throw UsageError(Utf8(Name()) + ": the parameter " + Utf8(name) + " matches no field");
    }
    return out;
}

// ---- rows

int TIBCustomDataSet::RecordCount() const
{
    return d->rows.Count();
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

void TIBCustomDataSet::CheckBrowseMode()
{
    if (d->state == TDataSetState::dsInsert && !d->rows.Touched()) {
        // A new row left before any field was set goes, as a grid drops it when the user leaves.
        Cancel();
    } else if (d->state == TDataSetState::dsEdit || d->state == TDataSetState::dsInsert) {
        Post();
    }
}

bool TIBCustomDataSet::Modified() const
{
    return (d->state == TDataSetState::dsEdit || d->state == TDataSetState::dsInsert) && d->rows.Touched();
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
    SetCurrent(RecordCount() - 1);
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

int TIBCustomDataSet::MoveBy(int distance)
{
    CheckActive("MoveBy");
    CheckBrowseMode();
    const int from = d->current;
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
    d->bof = distance < 0 && moved > distance;
    d->eof = distance > 0 && moved < distance;
    SetCurrent(static_cast<int>(target));
    return moved;
}

void TIBCustomDataSet::MoveTo(int row)
{
    CheckActive("MoveTo");
    // row counts the rows as they are now. Leaving a new row nobody typed into drops it, and the
    // rows below it move up one: the target with them.
    const int dropped = d->state == TDataSetState::dsInsert && !d->rows.Touched() ? d->rows.EditRow() : -1;
    CheckBrowseMode();
    if (dropped >= 0 && row > dropped) {
        --row;
    }
    FetchUpTo(row);
    const int count = RecordCount();
    if (count == 0) {
        SetCurrent(-1);
        d->bof = d->eof = true;
        return;
    }
    const int target = std::clamp(row, 0, count - 1);
    d->bof = d->eof = false;
    SetCurrent(target);
}

// ---- editing

void TIBCustomDataSet::Edit()
{
    CheckActive("Edit");
    CheckNotInDoubt();
    if (d->state == TDataSetState::dsEdit || d->state == TDataSetState::dsInsert) {
        return;
    }
    if (d->current < 0) {
        FetchUpTo(0);
        if (RecordCount() == 0) {
            Append();
            return;
        }
        SetCurrent(0);
    }
    d->rows.BeginEdit(d->current);
    SetState(TDataSetState::dsEdit);
}

void TIBCustomDataSet::Insert()
{
    CheckActive("Insert");
    CheckNotOpening("Insert");
    CheckNotInDoubt();
    CheckBrowseMode();
    const int row = d->current < 0 ? 0 : d->current;
    d->rows.Insert(row);
    EnterInsert(row);
}

// The new row at visible index row is in the row store already, in edit: it becomes the current
// row, empty, in insert state.
void TIBCustomDataSet::EnterInsert(int row)
{
    d->current = row;
    d->state = TDataSetState::dsInsert;
    emit RowInserted(row);
    emit CurrentChanged(row);
    emit StateChanged();
}

void TIBCustomDataSet::Append()
{
    CheckActive("Append");
    CheckNotOpening("Append");
    CheckNotInDoubt();
    CheckBrowseMode();
    EnterInsert(d->rows.Append());
}

namespace {
const char kPostRowOutOfMemory[] = "Недостаточно памяти: строка не сохранена, её правка осталась";
} // namespace

void TIBCustomDataSet::Post()
{
    CheckActive("Post");
    if (d->state != TDataSetState::dsEdit && d->state != TDataSetState::dsInsert) {
        return;
    }
    for (const auto& f : d->fields) {
        // a field no statement writes is the server's to fill (a default, a computed value)
        if (f->Required() && !f->ReadOnly() &&
            fb::IsNull(d->layout.At(static_cast<std::size_t>(f->Index())), d->rows.EditValues())) {
            throw InputError("Поле «" + Utf8(f->FieldName()) + "» должно иметь значение");
        }
    }
    if (!m_cachedUpdates) {
        throw UsageError(Utf8(Name()) + ": writing without CachedUpdates is not supported");
    }
    const int row = d->rows.EditRow();
    // the row is either cached whole or left in edit as it was
    try {
        d->rows.Post();
    } catch (const std::bad_alloc&) {
        throw memory::OutOfMemory(kPostRowOutOfMemory);
    }
    d->state = TDataSetState::dsBrowse;
    emit RowChanged(row);
    emit StateChanged();
}

void TIBCustomDataSet::Cancel()
{
    if (!Active()) {
        return;
    }
    if (d->state == TDataSetState::dsEdit) {
        const int row = d->rows.Cancel();
        d->state = TDataSetState::dsBrowse;
        emit RowChanged(row);
        emit StateChanged();
    } else if (d->state == TDataSetState::dsInsert) {
        const int row = d->rows.Cancel();
        d->state = TDataSetState::dsBrowse;
        d->current = std::min(row, RecordCount() - 1);
        emit RowRemoved(row);
        emit CurrentChanged(d->current);
        emit StateChanged();
    }
}

void TIBCustomDataSet::Delete()
{
    CheckActive("Delete");
    CheckNotOpening("Delete");
    CheckNotInDoubt();
    if (d->state == TDataSetState::dsInsert) {
        Cancel();
        return;
    }
    if (d->state == TDataSetState::dsEdit) {
        d->rows.Cancel();
        SetState(TDataSetState::dsBrowse);
    }
    const int row = d->current;
    if (row < 0 || row >= RecordCount()) {
        throw UsageError(Utf8(Name()) + ": no row to delete");
    }
    if (!m_cachedUpdates) {
        throw UsageError(Utf8(Name()) + ": deleting without CachedUpdates is not supported");
    }
    d->rows.Delete(row);
    d->current = std::min(row, RecordCount() - 1);
    emit RowRemoved(row);
    emit CurrentChanged(d->current);
}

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
    const Impl::Slot slot = d->rows.SlotOf(row);
    if (slot.status != TUpdateStatus::usUnmodified || slot.rec == Impl::kNone) {
        return;
    }
    const ServerWork work(m_database, progress::Work::Fetch);
    RowReader reader(*this, *d, RefreshStatement(), ClientAttachment(), ClientTransaction());
    if (!reader.Valid()) {
        return;
    }
    if (!reader.Read(d->rows.ReadRecord(slot.rec))) {
        throw ConflictError(Utf8(Name()) + ".Refresh",
                            "Строка не найдена на сервере: возможно, её удалил другой пользователь");
    }
    emit RowChanged(row);
}

// ---- what the fields read and edit

const fb::Column& TIBCustomDataSet::FieldColumn(int field) const
{
    return d->layout.At(static_cast<std::size_t>(field));
}

const std::uint8_t* TIBCustomDataSet::FieldRecord(int row) const
{
    return d->rows.Values(row);
}

void TIBCustomDataSet::CheckFieldEdit(const char* operation) const
{
    CheckActive(operation);
}

std::uint8_t* TIBCustomDataSet::BeginFieldEdit()
{
    if (d->state != TDataSetState::dsEdit && d->state != TDataSetState::dsInsert) {
        Edit();
    }
    return d->rows.EditRecord();
}

void TIBCustomDataSet::WriteMemo(const fb::Column& c, std::uint8_t* rec, const QString& text)
{
    d->WriteMemo(c, rec, text);
}

void TIBCustomDataSet::FieldEdited()
{
    emit RowChanged(d->rows.EditRow());
}

// ---- cached changes

QString TIBCustomDataSet::DisplayText(int row, int field) const
{
    const std::uint8_t* rec = d->ValuesChecked(row, field, Name());
    const fb::Column& c = d->layout.At(static_cast<std::size_t>(field));
    if (c.IsTextBlob()) {
        const ServerWork work(m_database, progress::Work::Fetch);
        return d->MemoText(c, rec, ClientAttachment(), ClientTransaction());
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
        if (fb::IsNull(c, rec)) {
            return {};
        }
        const ServerWork work(m_database, progress::Work::Fetch);
        return d->MemoText(c, rec, ClientAttachment(), ClientTransaction());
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
    d->ValuesChecked(row, field, Name());
    return CellValue(field, d->rows.AsRead(d->rows.SlotOf(row)));
}
