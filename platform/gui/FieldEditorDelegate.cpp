#include "platform/gui/FieldEditorDelegate.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>

#include <limits>
#include <optional>

#include "platform/gui/EditorSession.h"

namespace {

// Lays the text out in lines of the width, as the style does for an item's text; true when it
// took one line.
bool LayOutOneLine(QTextLayout& layout, int width)
{
    layout.beginLayout();
    int lines = 0;
    qreal height = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, height));
        height += line.height();
        ++lines;
    }
    layout.endLayout();
    return lines == 1;
}

} // namespace

FieldEditorDelegate::FieldEditorDelegate(EditorSession* session, QObject* parent)
    : QStyledItemDelegate(parent), m_session(session)
{
}

void FieldEditorDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (m_plainPath) {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
        if (PaintPlainCell(painter, opt, style)) {
            return;
        }
    }
    QStyledItemDelegate::paint(painter, option, index);
}

bool FieldEditorDelegate::PaintPlainCell(QPainter* painter, const QStyleOptionViewItem& opt, QStyle* style) const
{
    if (style != m_checkedStyle.data()) {
        m_checkedStyle = style;
        // Fusion itself paints an item as below; a style sheet, a proxy or another style may
        // paint it in a way of its own.
        m_styleIsPlain = style && qstrcmp(style->metaObject()->className(), "QFusionStyle") == 0;
    }
    const QStyle::State notPlain = QStyle::State_Selected | QStyle::State_HasFocus | QStyle::State_Editing;
    if (!m_styleIsPlain || (opt.features & ~QStyleOptionViewItem::ViewItemFeatures(QStyleOptionViewItem::HasDisplay)) ||
        (opt.state & notPlain) || opt.direction != Qt::LeftToRight || !opt.showDecorationSelected) {
        return false;
    }

    // With no icon and no check box the text has the whole cell, less the focus frame's margin.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, opt.widget) + 1;
    const QRect textRect = opt.rect.adjusted(margin, 0, -margin, 0);
    std::optional<QTextLayout> layout;
    QPointF at;
    if (!opt.text.isEmpty()) {
        QTextOption textOption;
        textOption.setWrapMode(QTextOption::ManualWrap);
        textOption.setTextDirection(opt.direction);
        textOption.setAlignment(QStyle::visualAlignment(opt.direction, opt.displayAlignment));
        // Kept shaped after the layout, so that drawing it does not shape it again.
        layout.emplace(opt.text, opt.font);
        layout->setTextOption(textOption);
        layout->setCacheEnabled(true);
        if (!LayOutOneLine(*layout, textRect.width())) {
            return false;
        }
        // Placed vertically by the height of the text as it stands, before any eliding.
        at = QPointF(textRect.x(),
                     QStyle::alignedRect(Qt::LayoutDirectionAuto, opt.displayAlignment,
                                         layout->boundingRect().size().toSize(), textRect)
                         .top());
        if (layout->lineAt(0).naturalTextWidth() > textRect.width()) {
            // Font metrics elide a text with U+009C in it by its variants, the style does not.
            if (opt.text.contains(QChar(0x9c))) {
                return false;
            }
            layout.emplace(QFontMetrics(opt.font).elidedText(opt.text, opt.textElideMode, textRect.width()), opt.font);
            layout->setTextOption(textOption);
            layout->setCacheEnabled(true);
            if (!LayOutOneLine(*layout, textRect.width())) {
                return false;
            }
        }
    }

    painter->save();
    painter->setClipRect(opt.rect);
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, opt.widget);
    if (layout) {
        QPalette::ColorGroup group = (opt.state & QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
        if (group == QPalette::Normal && !(opt.state & QStyle::State_Active)) {
            group = QPalette::Inactive;
        }
        painter->setPen(opt.palette.color(group, QPalette::Text));
        layout->draw(painter, at);
    }
    painter->restore();
    ++m_plainCells;
    return true;
}

QWidget* FieldEditorDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const
{
    auto* edit = new QLineEdit(parent);
    edit->setFrame(false);
    // The editor keeps every character typed or pasted: a line edit left to itself cuts text at
    // 32 767 characters, and one with a validator or a length drops keys without a word. The
    // field refuses what it cannot take when the editor is committed, naming itself and why, and
    // the text stays in the cell.
    edit->setMaxLength(std::numeric_limits<int>::max());
    const QVariant align = index.data(Qt::TextAlignmentRole);
    if (align.isValid()) {
        edit->setAlignment(align.value<Qt::Alignment>());
    }
    m_session->Opened(edit, index);
    return edit;
}

void FieldEditorDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    auto* edit = qobject_cast<QLineEdit*>(editor);
    // Qt calls this again when the row repaints; never overwrite what the user is typing.
    if (!edit || m_session->Dirty()) {
        return;
    }
    edit->setText(index.data(Qt::EditRole).toString());
}

void FieldEditorDelegate::setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const
{
    // The view asks for this when its current cell moves away from the editor.
    m_session->TryCommit();
}

void FieldEditorDelegate::destroyEditor(QWidget* editor, const QModelIndex& index) const
{
    m_session->Closing(editor);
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
        if (m_session->CommandKey(key)) {
            return true;
        }
        const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
        switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (m_session->TryCommit()) {
                emit closeEditor(editor, NoHint);
            }
            return true;
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            if (mods & Qt::ControlModifier) {
                return false;
            }
            if (m_session->TryCommit()) {
                emit closeEditor(editor, NoHint);
                m_session->StepColumn(key->key() == Qt::Key_Tab && !(mods & Qt::ShiftModifier));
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
        if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason ||
            QApplication::activeModalWidget()) {
            return false;
        }
        m_session->FocusLeft(editor);
        return false;
    }
    return false;
}
