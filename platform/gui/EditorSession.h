#pragma once

#include <QObject>
#include <QPersistentModelIndex>
#include <QPointer>

class DataSetModel;
class QKeyEvent;
class QLineEdit;
class QWidget;

// One grid's in-place editing: the editor open on a cell, whether it holds text not yet stored in
// its field, whether the field refused that text (the editor then stays open with the text as
// typed), and the moves of the current cell under way. Typed text reaches the field only through
// Commit. The cell delegate reports the editor's life here and hands the editor's keys on; the
// grid asks here before it moves or closes the editor, and tells which moves are the user's (only
// those move the dataset; the view also moves its current cell by itself when rows come and go).
class EditorSession : public QObject {
    Q_OBJECT
public:
    // What the session needs of its grid.
    class Grid {
    public:
        virtual QWidget* GridWidget() = 0;
        // The grid's command keys (Insert, Ctrl+Delete, Esc while there is something to cancel):
        // true when the key was one of them and is done with.
        virtual bool CommandKey(QKeyEvent* event) = 0;
        // Tab in the editor: the next or previous cell, on to the next row at the end of one.
        virtual void StepColumn(bool forward) = 0;
        // Closes the editor, whatever it holds.
        virtual void CloseEditorWidget(QWidget* editor) = 0;

    protected:
        ~Grid() = default;
    };

    EditorSession(Grid& grid, DataSetModel* model, QObject* parent);

    QLineEdit* Editor() const;
    QModelIndex Cell() const { return m_cell; }
    bool Dirty() const { return m_dirty; }
    // The editor holds text its field refused: it may not close, nor its row change.
    bool MustStayOpen(const QWidget* editor) const;

    // Stores the editor's text in its field; throws what the field throws.
    void CommitOrThrow();
    // The same through the guard: false (and the editor kept, with the focus) when it was refused.
    bool TryCommit();
    // Closes the editor without storing its text.
    void Discard();

    // From the delegate.
    void Opened(QLineEdit* editor, const QModelIndex& index);
    void Closing(const QWidget* editor);
    // The focus left the editor for a widget outside the grid (clicks inside it are the grid's).
    void FocusLeft(QWidget* editor);
    bool CommandKey(QKeyEvent* event) { return m_grid.CommandKey(event); }
    void StepColumn(bool forward) { m_grid.StepColumn(forward); }

    // Whether a move of the view's current cell should move the dataset: the user's moves do,
    // the view's own and the grid's following the dataset do not.
    bool MovesDataSet() const { return m_userMoves > 0 && !m_following; }

    // Marks a key or mouse event that may move the current cell as the user's, while it lives.
    class UserMove {
    public:
        explicit UserMove(EditorSession& session) : m_session(session) { ++m_session.m_userMoves; }
        ~UserMove() { --m_session.m_userMoves; }
        UserMove(const UserMove&) = delete;
        UserMove& operator=(const UserMove&) = delete;

    private:
        EditorSession& m_session;
    };

    // Marks the grid's move of the view to the dataset's row, while it lives.
    class Following {
    public:
        explicit Following(EditorSession& session) : m_session(session), m_was(session.m_following)
        {
            m_session.m_following = true;
        }
        ~Following() { m_session.m_following = m_was; }
        Following(const Following&) = delete;
        Following& operator=(const Following&) = delete;

    private:
        EditorSession& m_session;
        bool m_was;
    };

private:
    void OnEdited();

    Grid& m_grid;
    DataSetModel* m_model;
    QPointer<QLineEdit> m_editor;
    QPersistentModelIndex m_cell;
    bool m_dirty = false;
    bool m_refused = false;
    int m_userMoves = 0;
    bool m_following = false;
};
