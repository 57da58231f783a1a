#pragma once

#include <QStyledItemDelegate>

class GridView;

// Makes the in-place editor of a grid cell fit its field (a line edit limited to the string's
// length; digits only for numbers and dates) and routes the editor's keys to the grid: the text
// is stored only through the grid, which keeps the editor open when the field refuses it.
class FieldEditorDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit FieldEditorDelegate(GridView* view);

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void destroyEditor(QWidget* editor, const QModelIndex& index) const override;

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    GridView* m_view;
};
