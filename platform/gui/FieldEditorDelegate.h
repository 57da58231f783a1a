#pragma once

#include <QPointer>
#include <QStyledItemDelegate>

class EditorSession;
class QStyle;

// Makes the in-place editor of a grid cell (a line edit that keeps whatever is typed or pasted,
// of any length, aligned as the cell) and reports its life to the grid's editor session, which
// stores the text and keeps the editor open when the field refuses it; the editor's keys go to
// the session too.
//
// It also paints the cells. The style's own item painting lays a cell's text out three times and
// shapes it four times on every paint (the text's size, the check for eliding, the line, the
// draw), which is most of what painting a grid costs. A plain cell (one line of text, no icon, no
// check box, not selected, focused or being edited, in the Fusion style) is painted here instead
// with the style's background, the same text layout done once, and the same pen, margins,
// alignment and eliding, so that it comes out pixel for pixel as the style paints it; every
// other cell is painted by the style.
class FieldEditorDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    FieldEditorDelegate(EditorSession* session, QObject* parent);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // Off: every cell through the style, as Qt's own delegate paints it (what the plain path is
    // compared with).
    void SetPlainCellPath(bool on) { m_plainPath = on; }
    // How many cells the plain path has painted.
    qint64 PlainCellsPainted() const { return m_plainCells; }

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void destroyEditor(QWidget* editor, const QModelIndex& index) const override;

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    // Paints a plain cell and returns true, or paints nothing and returns false.
    bool PaintPlainCell(QPainter* painter, const QStyleOptionViewItem& option, QStyle* style) const;

    EditorSession* m_session;
    bool m_plainPath = true;
    mutable qint64 m_plainCells = 0;
    // The last style asked whether it paints items as the plain path does.
    mutable QPointer<QStyle> m_checkedStyle;
    mutable bool m_styleIsPlain = false;
};
