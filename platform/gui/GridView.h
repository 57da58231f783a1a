#pragma once

#include <QPointer>
#include <QTableView>

#include "platform/gui/EditorSession.h"

class DataSetModel;
class FieldEditorDelegate;
class QLineEdit;
class TDataSource;
class TIBCustomDataSet;

// The table view of a data-aware grid. It keeps the view's current row and the dataset's current
// row together (moving either moves the other; the dataset posts an edit when it moves), gives
// the grid its keys (Insert, Ctrl+Delete, Esc, Ctrl+Home/End) and owns the in-place editor's
// session (EditorSession): typed text reaches the field only through TryCommitEditor, and a
// refused text is reported through the guard while the editor stays open with the text as typed.
class GridView : public QTableView, private EditorSession::Grid {
    Q_OBJECT
public:
    explicit GridView(QWidget* parent = nullptr);
    ~GridView() override;

    DataSetModel* Model() const { return m_model; }
    void SetDataSource(TDataSource* source);
    TDataSource* DataSource() const;

    // The open cell editor, if any, and whether it holds text not yet stored.
    QLineEdit* Editor() const;
    bool EditorDirty() const;

    // Stores the editor's text in its field; throws what the field throws.
    void CommitEditorOrThrow();
    // The same through the guard: false (and the editor kept) when the text was refused.
    bool TryCommitEditor();

    void InsertRow();
    void DeleteRow();     // asks first
    void CancelEditing(); // closes the editor and cancels the row's edit or insertion
    void StepColumn(bool forward) override;

    // The grid's command keys (Insert, Ctrl+Delete, Esc while there is something to cancel),
    // from the grid or its open editor: true when the key was one of them and is done with.
    bool HandleCommandKey(QKeyEvent* event);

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
    QWidget* GridWidget() override;
    bool CommandKey(QKeyEvent* event) override;
    void CloseEditorWidget(QWidget* editor) override;

    TIBCustomDataSet* DataSet() const;
    void OnViewCurrentChanged(const QModelIndex& current, const QModelIndex& previous);
    void OnStateChanged();
    void SyncCurrentFromDataSet();
    void SetViewCurrent(const QModelIndex& target); // moves the view only, not the dataset
    void SizeColumns();
    void ReportFailure(std::exception_ptr error);
    // Tells the data source how many rows this shows (none while hidden).
    void ReportShownRows(bool shown);
    void PaintFirstRows();

    DataSetModel* m_model;
    EditorSession* m_session;
    FieldEditorDelegate* m_delegate;
    QPointer<TDataSource> m_source;
};
