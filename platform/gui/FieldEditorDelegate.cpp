#include "platform/gui/FieldEditorDelegate.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRegularExpressionValidator>

#include "platform/db/TField.h"
#include "platform/gui/DataSetModel.h"
#include "platform/gui/GridView.h"

namespace {

// Characters a value of the type can hold; the field itself parses and range-checks.
QValidator* ValidatorFor(TFieldType type, QObject* parent)
{
    QString pattern;
    switch (type) {
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftLargeint:
        pattern = QStringLiteral("[-+]?[0-9]*");
        break;
    case TFieldType::ftFloat:
        pattern = QStringLiteral("[-+]?[0-9]*[.,]?[0-9]*([eE][-+]?[0-9]*)?");
        break;
    case TFieldType::ftBCD:
        pattern = QStringLiteral("[-+]?[0-9]*[.,]?[0-9]*");
        break;
    case TFieldType::ftDate:
    case TFieldType::ftTime:
    case TFieldType::ftDateTime:
        pattern = QStringLiteral("[0-9.:/ -]*");
        break;
    default:
        return nullptr;
    }
    return new QRegularExpressionValidator(QRegularExpression(pattern), parent);
}

} // namespace

FieldEditorDelegate::FieldEditorDelegate(GridView* view)
    : QStyledItemDelegate(view)
    , m_view(view)
{
}

QWidget* FieldEditorDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                           const QModelIndex& index) const
{
    auto* edit = new QLineEdit(parent);
    edit->setFrame(false);
    if (TIBCustomDataSet* ds = m_view->Model()->DataSet()) {
        if (index.column() < ds->FieldCount()) {
            const TField* f = ds->Fields(index.column());
            if (f->DataType() == TFieldType::ftString && f->Size() > 0) {
                edit->setMaxLength(f->Size());
            }
            if (QValidator* v = ValidatorFor(f->DataType(), edit)) {
                edit->setValidator(v);
            }
            const QVariant align = index.data(Qt::TextAlignmentRole);
            if (align.isValid()) {
                edit->setAlignment(align.value<Qt::Alignment>());
            }
        }
    }
    m_view->EditorOpened(edit, index);
    return edit;
}

void FieldEditorDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    auto* edit = qobject_cast<QLineEdit*>(editor);
    // Qt calls this again when the row repaints; never overwrite what the user is typing.
    if (!edit || m_view->EditorDirty()) {
        return;
    }
    edit->setText(index.data(Qt::EditRole).toString());
}

void FieldEditorDelegate::setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const
{
    // The view asks for this when its current cell moves away from the editor.
    m_view->TryCommitEditor();
}

void FieldEditorDelegate::destroyEditor(QWidget* editor, const QModelIndex& index) const
{
    m_view->EditorClosing(editor);
    QStyledItemDelegate::destroyEditor(editor, index);
}

bool FieldEditorDelegate::eventFilter(QObject* object, QEvent* event)
{
    auto* editor = qobject_cast<QWidget*>(object);
    if (!editor) {
        return false;
    }
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (m_view->HandleCommandKey(key)) {
            return true;
        }
        const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
        switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (m_view->TryCommitEditor()) {
                emit closeEditor(editor, NoHint);
            }
            return true;
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            if (mods & Qt::ControlModifier) {
                return false;
            }
            if (m_view->TryCommitEditor()) {
                emit closeEditor(editor, NoHint);
                m_view->StepColumn(key->key() == Qt::Key_Tab && !(mods & Qt::ShiftModifier));
            }
            return true;
        case Qt::Key_Escape:
            // Nothing left to cancel; the editor does not pass it on all the same.
            return true;
        default:
            return false;
        }
    }
    if (event->type() == QEvent::FocusOut) {
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        // A message box, a popup or another application took the focus: keep editing.
        if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason
            || QApplication::activeModalWidget()) {
            return false;
        }
        // Clicks inside the grid are handled by the grid itself.
        for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget()) {
            if (w == m_view) {
                return false;
            }
        }
        m_view->FocusLeftEditor(editor);
        return false;
    }
    return false;
}
