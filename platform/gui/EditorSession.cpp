/*
 * Carries typed text from a cell's line edit to the model and decides when that editor may close.
 * The first keystroke sets m_dirty, a refused commit adds m_refused, and a successful commit, a
 * discard or a close clears both. CommitOrThrow does the storing; TryCommit runs it under the
 * guard, and FocusLeft builds on TryCommit. Opened has to come first, since without an editor
 * there is nothing to commit or discard.
 */
#include "platform/gui/EditorSession.h"

#include <QApplication>
#include <QLineEdit>
#include <QTimer>

#include "platform/db/dataset/TIBCustomDataSet.h"
#include "platform/gui/DataSetModel.h"
#include "platform/gui/Guard.h"

EditorSession::EditorSession(Grid& grid, DataSetModel* model, QObject* parent)
    : QObject(parent), m_grid(grid), m_model(model)
{
}

QLineEdit* EditorSession::Editor() const
{
    return m_editor.data();
}

bool EditorSession::MustStayOpen(const QWidget* editor) const
{
    return editor == m_editor.data() && m_dirty && m_refused;
}

void EditorSession::Opened(QLineEdit* editor, const QModelIndex& index)
{
    m_editor = editor;
    m_cell = index;
    m_dirty = false;
    m_refused = false;
    // textEdited fires for the user's changes but not for setText, so filling the editor does not
    // make it dirty.
    connect(editor, &QLineEdit::textEdited, this, &EditorSession::OnEdited);
}

void EditorSession::Closing(const QWidget* editor)
{
    // A late close of an earlier editor must not wipe the state of the one now open.
    if (editor == m_editor.data()) {
        m_editor = nullptr;
        m_cell = QPersistentModelIndex();
        m_dirty = false;
        m_refused = false;
    }
}

void EditorSession::OnEdited()
{
    TIBCustomDataSet* ds = m_model->DataSet();
    if (!ds || !ds->Active() || !m_editor || m_dirty) {
        return;
    }
    m_dirty = true;
    if (ds->State() != TDataSetState::dsBrowse) {
        return;
    }
    // The first key typed puts the row in edit, so the indicator and navigator follow at once.
    const int row = m_cell.row();
    RunGuarded([&] {
        if (ds->CurrentRow() != row) {
            ds->MoveTo(row);
        }
        ds->Edit();
    });
    // Still browsing means the row could not be put in edit, so the typed text is dropped. Discard
    // waits for the event loop because this runs inside the editor's own signal.
    if (ds->State() == TDataSetState::dsBrowse) {
        m_dirty = false;
        QTimer::singleShot(0, this, [this] { Discard(); });
    }
}

void EditorSession::CommitOrThrow()
{
    if (!m_editor || !m_dirty) {
        return;
    }
    // The cell's row is gone, for instance after a model reset, so the text has nowhere to go.
    if (!m_cell.isValid()) {
        Discard();
        return;
    }
    try {
        m_model->SetCellText(m_cell.row(), m_cell.column(), m_editor->text());
    } catch (...) {
        m_refused = true;
        throw;
    }
    m_dirty = false;
    m_refused = false;
}

bool EditorSession::TryCommit()
{
    if (!m_editor || !m_dirty) {
        return true;
    }
    bool ok = false;
    RunGuarded([&] {
        CommitOrThrow();
        ok = true;
    });
    if (!ok && m_editor) {
        m_editor->setFocus();
    }
    return ok;
}

void EditorSession::Discard()
{
    if (!m_editor) {
        return;
    }
    // Kept locally because closing the widget can call Closing, which clears m_editor.
    QWidget* editor = m_editor.data();
    m_dirty = false;
    m_refused = false;
    m_grid.CloseEditorWidget(editor);
    // The view ignores an editor it no longer knows; forget it all the same.
    Closing(editor);
}

void EditorSession::FocusLeft(QWidget* editor)
{
    if (editor != m_editor.data()) {
        return;
    }
    for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget()) {
        if (w == m_grid.GridWidget()) {
            return;
        }
    }
    if (TryCommit()) {
        m_grid.CloseEditorWidget(editor);
    } else if (m_editor) {
        // Deferred until the current focus change is over; the timer is tied to the editor and
        // dies with it.
        QTimer::singleShot(0, m_editor.data(), [e = m_editor] {
            if (e) {
                e->setFocus();
            }
        });
    }
}
