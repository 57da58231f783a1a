#pragma once

#include <QStringList>

#include <memory>
#include <vector>

#include "platform/core/TComponent.h"
#include "platform/db/TField.h"

class TIBDatabase;
class TIBTransaction;

enum class TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

// The kind of cached change a row holds.
enum class TUpdateStatus { usUnmodified, usModified, usInserted, usDeleted };

// A set of rows read by one select, with a current row, the states browse/edit/insert and, with
// CachedUpdates, every posted change held in the row buffer until it is applied or cancelled.
//
// Rows are addressed by their visible index: 0 .. RecordCount()-1, in buffer order. Deleted rows
// (cached deletions) are not visible. RecordCount() counts the rows fetched so far; the cursor is
// read further, BufferChunks rows at a time, only when navigation or FetchMore() needs rows past
// the end. Last() fetches everything.
//
// Moving the current row while editing or inserting posts the row first (as a grid expects).
// Post checks required fields and throws InputError naming the field; the edit stays.
//
// Observers (the data source, and through it grids and navigators) follow the signals.
class TIBCustomDataSet : public TComponent {
    Q_OBJECT
    Q_PROPERTY(TIBDatabase* Database READ Database WRITE SetDatabase)
    Q_PROPERTY(TIBTransaction* Transaction READ Transaction WRITE SetTransaction)
    Q_PROPERTY(bool CachedUpdates READ CachedUpdates WRITE SetCachedUpdates)
    Q_PROPERTY(int BufferChunks READ BufferChunks WRITE SetBufferChunks)
    Q_PROPERTY(bool Active READ Active WRITE SetActive)
public:
    explicit TIBCustomDataSet(QObject* owner = nullptr);
    ~TIBCustomDataSet() override;

    TIBDatabase* Database() const { return m_database; }
    void SetDatabase(TIBDatabase* db);
    TIBTransaction* Transaction() const { return m_transaction; }
    void SetTransaction(TIBTransaction* tr);
    bool CachedUpdates() const { return m_cachedUpdates; }
    void SetCachedUpdates(bool on);
    int BufferChunks() const { return m_bufferChunks; }
    void SetBufferChunks(int rows);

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
    int RecordCount() const;          // visible rows fetched so far
    bool CanFetchMore() const;        // the cursor has more rows
    void FetchMore();                 // one chunk of BufferChunks rows
    int CurrentRow() const;           // -1 when there is no row
    int RecNo() const { return CurrentRow() + 1; }
    bool IsEmpty() const;             // fetches if needed to know
    bool Bof() const;
    bool Eof() const;
    TDataSetState State() const;

    void First();
    void Prior();
    void Next();
    void Last();
    int MoveBy(int distance);          // returns the distance moved
    void MoveTo(int row);              // posts a pending edit first

    // Editing the current row.
    void Edit();
    void Insert();                     // a new row before the current one
    void Append();                     // a new row after the last one
    void Delete();
    void Post();
    void Cancel();
    void Refresh();                    // re-reads the current row (see the subclass)

    // Cached changes.
    bool UpdatesPending() const;
    int PendingCount() const;          // rows holding a cached change, deletions included
    void CancelUpdates();
    TUpdateStatus UpdateStatus(int row) const;  // of a visible row

    // Reading any visible row without moving to it (the grid paints with these). While the
    // current row is edited, its cells show the values as edited.
    QString DisplayText(int row, int field) const;
    QVariant Value(int row, int field) const;
    bool IsNull(int row, int field) const;
    // The value as read from the server, for rows with a cached change.
    QVariant OldValue(int row, int field) const;

    // Applying: called by TIBDatabase::ApplyUpdates inside its savepoint. Writes every cached
    // change with the dataset's statements (prepared once per apply), checks that each modify
    // and delete touched a row, and throws on the first failure. Changes stay pending until
    // CommitApplied().
    virtual void ApplyCachedChanges();
    // After the commit: deleted rows go, inserted and modified rows hold their new values as read.
    void CommitApplied();

signals:
    void ActiveChanged();                     // opened or closed: fields and rows are new
    void StateChanged();                      // browse/edit/insert
    void CurrentChanged(int row);             // the current row moved
    void RowsAppended(int first, int last);   // rows fetched from the cursor
    void RowInserted(int row);                // a new row in edit (Insert/Append)
    void RowRemoved(int row);                 // a row left the visible set (Delete, Cancel of insert)
    void RowChanged(int row);                 // values or update status of a row changed
    void DataReset();                         // many rows changed at once (CancelUpdates, Refresh)

protected:
    // The select that opens the dataset, and the hook for how a subclass writes changes.
    virtual QString SelectText() const = 0;
    void Loaded() override;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    TIBDatabase* m_database = nullptr;
    TIBTransaction* m_transaction = nullptr;
    bool m_cachedUpdates = false;
    int m_bufferChunks = 1000;
    bool m_streamedActive = false;
};
