#pragma once

#include <QPointer>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <string>
#include <optional>
#include <vector>

#include "platform/core/TComponent.h"
#include "platform/db/fields/FieldHost.h"
#include "platform/db/fields/TField.h"
#include "platform/db/rows/UpdateStatus.h"

class TIBDatabase;
class TIBTransaction;
namespace fb {
class Attachment;
class Transaction;
} // namespace fb

enum class TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

// A set of rows read by one select, with a current row, the states browse/edit/insert and, with
// CachedUpdates, every posted change held in the row buffer until it is applied or cancelled.
//
// Rows are addressed by their visible index: 0 .. RecordCount()-1, in buffer order. Deleted rows
// (cached deletions) are not visible. RecordCount() counts the rows fetched so far; the cursor is
// read further, BufferChunks rows at a time, only when navigation or FetchMore() needs rows past
// the end. Last() fetches everything.
//
// Setting a field while browsing starts the edit of the current row (on an empty dataset, an
// append). Moving the current row while editing or inserting posts the row first (as a grid
// expects); a new row none of whose fields was set is dropped instead, there and at the apply.
// Post checks required fields and throws InputError naming the field; the edit stays.
//
// Observers (the data source, and through it grids and navigators) follow the signals. Each is
// emitted after the change, so counts and values already show the new state:
// - ActiveChanged on open and close; the first chunk fetched by the open comes with it (no
//   RowsAppended for it). Over a network, with rows shown (SetShownRows), the open is told in
//   two steps within the same Open(): ActiveChanged with the rows shown, then FirstRowsRead while
//   the rest of the chunk is read from the server, then RowsAppended for the rest. Between the
//   two the dataset is Busy, no more rows can be fetched (CanFetchMore is false), it can be
//   neither closed nor given or rid of rows (Insert, Append, Delete throw UsageError), and
//   nothing may call the server (fb/ServerCall.h): the views only paint. A select with a memo is always told with its
//   whole chunk, since painting a memo reads it from the server. A failure while the rest is read
//   closes the dataset, told with ActiveChanged, and Open() throws it, as a failed open does;
// - RowsAppended for each later fetch; RowInserted for the new row of Insert/Append (before it is
//   posted), RowRemoved when a row leaves the visible set (Delete, Cancel of an insert);
// - RowChanged when a row's values or update status change (a field set while editing, Post,
//   Cancel of an edit, Refresh); RowsChanged(first, last) once for the rows a post wrote
//   (CommitApplied), every changed row within first..last;
// - DataReset when many rows change at once (CancelUpdates);
// - StateChanged on every change of State(), CurrentChanged(row) when the current row moves.
//
// Without CachedUpdates nothing would be written at Post: Post and Delete throw UsageError
// (the program always caches).
//
// Refresh re-reads the current row from the server when the row holds no cached change; a row
// with a pending change keeps it untouched (re-reading would lose the user's edit). A row the
// server no longer has stays as it is, and Refresh throws DatabaseError saying so.
//
// Append adds the new row after the rows fetched so far; it does not read the rest of a large
// table first.
//
// Destroyed before the dataset (by an owner that destroys its children in creation order, as a
// plain QObject does; a form goes in reverse), the connection or transaction takes the dataset's
// rows with it: the dataset is then closed, without signals, and its dead handles are dropped
// without a call to the engine.
class TIBCustomDataSet : public TComponent, private FieldHost {
    Q_OBJECT
    Q_MOC_INCLUDE("platform/db/connection/TIBDatabase.h")
    Q_MOC_INCLUDE("platform/db/connection/TIBTransaction.h")
    Q_PROPERTY(TIBDatabase* Database READ Database WRITE SetDatabase)
    Q_PROPERTY(TIBTransaction* Transaction READ Transaction WRITE SetTransaction)
    Q_PROPERTY(bool CachedUpdates READ CachedUpdates WRITE SetCachedUpdates)
    Q_PROPERTY(int BufferChunks READ BufferChunks WRITE SetBufferChunks)
    Q_PROPERTY(bool Active READ Active WRITE SetActive)
public:
    explicit TIBCustomDataSet(QObject* owner = nullptr);
    ~TIBCustomDataSet() override;

    TIBDatabase* Database() const;
    void SetDatabase(TIBDatabase* db);
    TIBTransaction* Transaction() const;
    void SetTransaction(TIBTransaction* tr);
    bool CachedUpdates() const { return m_cachedUpdates; }
    void SetCachedUpdates(bool on);
    int BufferChunks() const { return m_bufferChunks; }
    void SetBufferChunks(int rows);
    // How many rows the views show at once (0, the default: none is shown). Over a network an
    // open is then told as soon as that many rows have arrived, and reads the rest of its first
    // chunk after, while the views paint those (see FirstRowsRead). Set by the data source.
    int ShownRows() const { return m_shownRows; }
    void SetShownRows(int rows) { m_shownRows = rows > 0 ? rows : 0; }

    bool Active() const;
    void SetActive(bool active);
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }

    // Fields of the open dataset, in the select's column order.
    int FieldCount() const;
    TField* Fields(int index) const;
    TField* FieldByName(const QString& name) const; // throws UsageError when absent
    TField* FindField(const QString& name) const;   // nullptr when absent

    // Rows and the current row.
    int RecordCount() const;   // visible rows fetched so far
    bool CanFetchMore() const; // the cursor has more rows
    // Work is under way that a view must not add to: the open still reads its first rows, a call
    // of the dataset's connection is away (a view paints meanwhile), or long work keeps its
    // progress box alive. A view then fetches, edits and moves nothing; it only paints.
    bool Busy() const;
    void FetchMore();       // one chunk of BufferChunks rows
    int CurrentRow() const; // -1 when there is no row
    int RecNo() const { return CurrentRow() + 1; }
    bool IsEmpty(); // fetches the first row if needed to know
    bool Bof() const;
    bool Eof() const;
    TDataSetState State() const;

    void First();
    void Prior();
    void Next();
    void Last();
    int MoveBy(int distance); // returns the distance moved
    // Posts a pending edit first. A new row nobody typed into is dropped instead, and row, counted
    // with the new row still there, is the row it meant once the new row is gone.
    void MoveTo(int row);

    // Editing the current row.
    void Edit();
    void Insert(); // a new row before the current one
    void Append(); // a new row after the last one
    void Delete();
    void Post();
    void Cancel();
    // Leaves an edit or insert as moving off the row does: posted, or dropped when it is a new row
    // none of whose fields was set. Nothing while browsing.
    void CheckBrowseMode();
    // A field of the row being edited or inserted has been set (a new row with none set is dropped
    // when left).
    bool Modified() const;
    void Refresh(); // re-reads the current row (see above)

    // Cached changes.
    bool UpdatesPending() const;
    int PendingCount() const; // rows holding a cached change, deletions included
    // Drops every cached change. Rows that the last apply found changed or gone on the server are
    // then read again (a row the server no longer has leaves the dataset), so that they show
    // what the server holds; a failure of that reading leaves them as read.
    void CancelUpdates();
    TUpdateStatus UpdateStatus(int row) const; // of a visible row

    // Reading any visible row without moving to it (the grid paints with these). While the
    // current row is edited, its cells show the values as edited.
    QString DisplayText(int row, int field) const;
    QVariant Value(int row, int field) const;
    bool IsNull(int row, int field) const;
    // The value as read from the server, for rows with a cached change.
    QVariant OldValue(int row, int field) const;

    // Applying: called by TIBDatabase::ApplyUpdates inside its savepoint. Posts a row still being
    // edited, then writes every cached change with the dataset's statements (each prepared once
    // per apply): deletions first, then modifications, then insertions, each in buffer order. It
    // checks that each modify and delete touched a row, and throws on the first failure
    // (DatabaseError whose operation names the dataset). Changes stay pending until
    // CommitApplied(). A closed dataset holds no changes and writes nothing.
    // Before a modification or deletion is written, the row is read back (see RowCheck): when the
    // server no longer holds it as this dataset read it (another client changed or deleted it
    // since), or when rows that differ from it match as well, nothing more is written and the apply throws a
    // DatabaseError with SQLSTATE 40001 once every pending row has been checked. The rows found
    // changed or gone are remembered for the CancelUpdates that follows the failure.
    // Where the server may change a row as it writes it (a trigger on insert or update, a field
    // no statement writes), the inserted and modified rows are read back with the refresh
    // statement once written, and CommitApplied makes those values the rows as read.
    virtual void ApplyCachedChanges();
    // Before the commit: the room CommitApplied needs, so that it cannot fail once the server
    // holds the changes. Throws std::bad_alloc.
    void PrepareCommitApplied();
    // After the commit: deleted rows go, inserted and modified rows hold their new values as read.
    void CommitApplied();
    // Every cached change as one line of text, for the log: the table, the row's key, and each
    // changed column as read and as edited ("KOLIC 30 -> 31"); new rows with their values as
    // edited, deletions with their values as read, and a row still being edited as a change.
    // Reads nothing from the server.
    QStringList CachedChangesText() const;
    // A post whose commit was sent, and whose answer the connection lost, may or may not be on
    // the server (TIBDatabase::ApplyUpdates). Until its rows are read back on a new attachment
    // the dataset is in doubt: its cached changes stay as they were sent, CancelUpdates keeps
    // them, and no row can be edited, added or deleted (InputError says why). Closing the
    // dataset gives its part of the doubt up, with a line in the log.
    enum class CommitOutcome { Saved, NotSaved, Partly };
    void EnterDoubt();
    bool InDoubt() const { return m_inDoubt; }
    // Reads every pending row back in the dataset's transaction: Saved when each modified row
    // holds its new values, each inserted row is there and each deleted row is gone; NotSaved
    // when every one is as it was before the post; else Partly (someone changed them since).
    // changed gets the keys of the rows that are neither. Reads only; throws DatabaseError.
    CommitOutcome ReadBackDoubt(QStringList& changed);
    // Ends the doubt: Saved marks the changes applied; NotSaved keeps them pending, to be
    // posted again; Partly drops them and reads those rows again, as the server holds them.
    void LeaveDoubt(CommitOutcome outcome);
    // Whether the dataset holds work that was never written: a cached change, or a row in edit or
    // insert with a field set.
    bool HoldsUnwritten() const;
    // Work the program drops unwritten, told to the log as one event: why it goes, how many
    // changes, and each of them as CachedChangesText tells it. hurried: the run is ending and
    // must end soon; past a number of changes only their count is written. Nothing when the
    // datasets hold none. Reads nothing from the server; never throws.
    static void LogDropped(const std::vector<const TIBCustomDataSet*>& dataSets, const QString& why,
                           bool hurried) noexcept;
    // The same for every dataset of the process, as the run ends (the window closed, a
    // termination signal, the display lost). Only from the thread the datasets live on.
    static void LogDroppedEverywhere(const QString& why, bool hurried) noexcept;
    // Diagnostic: how many passes (the deletions, the modifications) of the last apply were
    // checked at once by the server's write counters rather than row by row.
    int PassesCheckedAtOnce() const { return m_passesCheckedAtOnce; }
    // Diagnostic: how many rows the last apply wrote inside blocks, many to a round trip.
    int RowsWrittenInBlocks() const { return m_rowsWrittenInBlocks; }
    // The transaction the dataset works in: its own, else its connection's default one.
    TIBTransaction* EffectiveTransaction() const;
    // Passes of fewer rows than this are checked row by row, where that costs less than
    // deciding whether they may be checked at once. 0 (the default): by the attachment, 1024
    // rows embedded and 16 over a network.
    void SetPassCheckMinRows(int rows);
    int PassCheckMinRows() const;
    // Rows read back by one statement before they are written, where the table's key allows
    // many at once (1: one at a time). 0 (the default): by the attachment.
    void SetCheckBatchRows(int rows);
    std::size_t CheckBatchRows() const;

    // The private state, defined in the data layer's internal DataSetImpl.h: what reads rows back
    // for the dataset is handed it with the statements and handles it needs.
    struct Impl;

signals:
    void ActiveChanged();                   // opened or closed: fields and rows are new
    void StateChanged();                    // browse/edit/insert
    void CurrentChanged(int row);           // the current row moved
    void RowsAppended(int first, int last); // rows fetched from the cursor
    void RowInserted(int row);              // a new row in edit (Insert/Append)
    void RowRemoved(int row);               // a row left the visible set (Delete, Cancel of insert)
    void RowChanged(int row);               // values or update status of a row changed
    void RowsChanged(int first, int last);  // the rows a post wrote lie within first..last
    void DataReset();                       // many rows changed at once (CancelUpdates, Refresh)
    void FirstRowsRead();                   // an open told early reads the rest of its chunk now

protected:
    enum class ChangeKind { Insert, Modify, Delete };
    // One parameter position of a statement: the field whose value goes there, as read from the
    // server (asRead, the OLD_ convention) or as edited.
    struct ParamBinding {
        int field;
        bool asRead;
    };
    // A statement with positional parameters (?) and what each takes. mustTouchRow: writing a
    // change that touches no row on the server fails the apply. atMostOneRow: the statement is
    // known to find at most one row of table (built from its key, or limited to one row), so a
    // pass of them may be checked at once.
    struct RowStatement {
        QString text;
        std::vector<ParamBinding> params;
        bool mustTouchRow = false;
        bool atMostOneRow = false;
        QString table;
        // The statement as its author wrote it, its markers named (:NAME, :"NAME"), where its
        // rows may run inside a block whose variables carry those names; empty when text is the
        // statement as written (its markers positional).
        QString named;
    };

    // The select that opens the dataset, and the hooks for how a subclass writes changes and
    // re-reads a row. The write hook is called at most once per kind in one apply, and only for
    // kinds that have changes; an empty text from the refresh hook means the row cannot be re-read.
    virtual QString SelectText() const = 0;
    virtual RowStatement WriteStatement(ChangeKind kind) = 0;
    virtual RowStatement RefreshStatement() = 0;

    // How a row is read back before its modification or deletion is written, to see that the
    // server still holds it as it was read. `one` finds the row by its values as read; its columns
    // are compared with the row's fields of the same name, and every row it gives must be equal.
    // When `batchKey` is set, those columns of `batchTable` (each with the field whose value as
    // read it is compared with) provably identify one row, and many rows are checked at once: the
    // server counts the rows that still hold every value `one` reads, as read. When `uniqueTable`
    // is set as well, that proof is still to come: `uniqueColumns` must cover the primary key or
    // a unique constraint of that table, which is asked of the server only when an apply has rows
    // enough to check many at once. An empty `one.text`: no check.
    struct RowCheck {
        RowStatement one;
        QString batchTable;
        std::vector<std::pair<QString, int>> batchKey;
        QString uniqueTable;
        QStringList uniqueColumns;
    };
    // By default the refresh statement with every parameter as read, checked many rows at a time
    // when it plainly selects columns of one table by a primary or unique key.
    virtual RowCheck CheckStatement();
    // Which fields, by index, some statement of the dataset writes, asked once the fields of an
    // open exist; the others are read-only. All of them unless a subclass knows better.
    virtual std::vector<bool> WrittenFields();
    // Whether a trigger of table may change the rows this dataset writes to it, where the
    // dataset already knows it from its open; empty: it is asked of the server at the first post.
    virtual std::optional<bool> KnownWritingTriggers(const QString& table) const { return std::nullopt; }
    void Loaded() override;

    // The fields that identify a row, for the log and failure reports; empty when not known, and
    // a row is then named by all its values.
    virtual std::vector<int> KeyFields() const { return {}; }

    // Parameters named by the OLD_ convention: "OLD_X" takes field X as read, "X" field X as
    // edited. An unknown name throws UsageError.
    std::vector<ParamBinding> BindByName(const QStringList& names) const;
    // The statements' text as the connection's character set has it.
    static std::string WireText(const QString& text);
    // The client's attachment and transaction the dataset works in; UsageError when there are none.
    fb::Attachment& ClientAttachment() const;
    fb::Transaction& ClientTransaction() const;

private:
    void CheckActive(const char* operation) const;
    void CheckNotInDoubt() const;
    void ForgetDoubt();
    // What its fields read and edit of the dataset.
    const fb::Column& FieldColumn(int field) const override;
    const std::uint8_t* FieldRecord(int row) const override;
    void CheckFieldEdit(const char* operation) const override;
    std::uint8_t* BeginFieldEdit() override;
    void WriteMemo(const fb::Column& c, std::uint8_t* rec, const QString& text) override;
    void FieldEdited() override;
    void SetState(TDataSetState state);
    void SetCurrent(int row);
    int FetchChunk();
    // Up to rows rows from the cursor; with announceOpen the open is told (AnnounceOpen) while
    // they are read.
    int FetchRows(std::size_t rows, bool announceOpen);
    int FetchRowsInto(std::size_t rows, bool announceOpen);
    // How many rows an open reads before it is told, the rest of its chunk read after; 0: the
    // open is told with its whole chunk.
    int EarlyRows() const;
    // The views told that the dataset is open, on its first row.
    void TellOpen();
    void AnnounceOpen();
    void CheckNotOpening(const char* operation) const;
    void FetchUpTo(int row);
    void CloseQuietly();
    void ReadAgain();
    // The cursor died with its attachment before its last row: a new one on the attachment that
    // replaced it, past the rows already read.
    void ReadOn();
    void DropForOtherDatabase();
    void Abandon();
    void EnterInsert(int row);
    // After CancelUpdates: the rows the last apply found changed on the server, read again.
    void ReReadStale();
    // For the log: the table the rows come from, a value as text (NULL, text in quotes) and a
    // row's key as "NAME=value, ...".
    QString TableText() const;
    QString ValueText(int field, const std::uint8_t* rec) const;
    QString RowKeyText(const std::uint8_t* rec) const;
    // One field of a record (as read or as edited) as a value; memo text read on demand.
    QVariant CellValue(int field, const std::uint8_t* rec) const;
    // Points the dataset at another connection or transaction, and lets it go of its handles
    // should that component be destroyed first.
    template <class T>
    void Track(QPointer<T>& slot, T* next, const char* what);

    std::unique_ptr<Impl> d;
    QPointer<TIBDatabase> m_database;
    QPointer<TIBTransaction> m_transaction;
    bool m_cachedUpdates = false;
    int m_bufferChunks = 1000;
    int m_shownRows = 0;
    int m_passesCheckedAtOnce = 0;
    int m_rowsWrittenInBlocks = 0;
    int m_passCheckMinRows = 0;
    int m_checkBatchRows = 0;
    bool m_streamedActive = false;
    // The attachment or the transaction was replaced while the rows were held: they are read
    // again once no cached change is pending (at once, or after the changes are applied or
    // cancelled).
    bool m_readAgain = false;
    bool m_inDoubt = false;
    // Rows this open has taken from its cursor; the cursor died with its attachment before the
    // last of them (the rest are read on, ReadOn).
    std::size_t m_cursorRows = 0;
    bool m_cutShort = false;
};
