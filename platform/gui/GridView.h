#pragma once

#include <QPointer>
#include <QTableView>

class DataSetModel;
class FieldEditorDelegate;
class QLineEdit;
class TDataSource;
class TIBCustomDataSet;

// The table view of a data-aware grid. It keeps the view's current row and the dataset's current
// row together (moving either moves the other; the dataset posts an edit when it moves), gives
// the grid its keys (Insert, Ctrl+Delete, Esc, Ctrl+Home/End) and owns the in-place editor's
// life: typed text reaches the field only through TryCommitEditor, and a refused text is reported
// through the guard while the editor stays open with the text as typed.
class GridView : public QTableView {
    Q_OBJECT
public:
    explicit GridView(QWidget* parent = nullptr);
    ~GridView() override;

    DataSetModel* Model() const { return m_model; }
    void SetDataSource(TDataSource* source);
    TDataSource* DataSource() const;

    // The open cell editor, if any, and whether it holds text not yet stored.
    QLineEdit* Editor() const;
    bool EditorDirty() const { return m_dirty; }

    // Stores the editor's text in its field; throws what the field throws.
    void CommitEditorOrThrow();
    // The same through the guard: false (and the editor kept) when the text was refused.
    bool TryCommitEditor();

    void InsertRow();
    void DeleteRow();     // asks first
    void CancelEditing(); // closes the editor and cancels the row's edit or insertion
    void StepColumn(bool forward);

    // The grid's command keys (Insert, Ctrl+Delete, Esc while there is something to cancel),
    // from the grid or its open editor: true when the key was one of them and is done with.
    bool HandleCommandKey(QKeyEvent* event);

    // From the delegate.
    void EditorOpened(QLineEdit* editor, const QModelIndex& index);
    void EditorClosing(QWidget* editor);
    void FocusLeftEditor(QWidget* editor);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // A cell of a field no statement writes opens no editor: typing into it is reported.
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;

private:
    TIBCustomDataSet* DataSet() const;
    void OnViewCurrentChanged(const QModelIndex& current, const QModelIndex& previous);
    void OnEdited();
    void OnStateChanged();
    void SyncCurrentFromDataSet();
    void SetViewCurrent(const QModelIndex& target); // moves the view only, not the dataset
    void DiscardEditor();
    void SizeColumns();
    void ReportFailure(std::exception_ptr error);
    // Tells the data source how many rows this shows (none while hidden).
    void ReportShownRows(bool shown);
    void PaintFirstRows();

    DataSetModel* m_model;
    FieldEditorDelegate* m_delegate;
    QPointer<TDataSource> m_source;
    QPointer<QLineEdit> m_editor;
    QPersistentModelIndex m_editIndex;
    bool m_dirty = false;
    bool m_commitFailed = false;  // the last commit was refused: the editor must stay open
    bool m_syncing = false;       // we are moving the view to the dataset's row
    int m_userMoves = 0;          // inside a key or mouse event that may move the current cell
};
