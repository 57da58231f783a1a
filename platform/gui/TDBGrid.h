#pragma once

#include <QPointer>
#include <QVariantMap>

#include "platform/gui/TControl.h"
#include "platform/gui/TDataSource.h"

class GridView;

// A data-aware grid: one column per field of its data source's dataset, in field order, headed
// by the field's name, and one row per record, edited in place. The row header is the indicator:
// the current row and its state, and a mark on rows that hold cached changes (which are also
// tinted). Keys: arrows, PgUp/PgDn, Home/End, Ctrl+Home/End (first/last record), F2 or typing to
// edit, Enter to store the cell, Tab between cells (Ctrl+Tab to the next control), Insert to insert a record, Ctrl+Delete to
// delete one after asking, Esc to cancel the record's edit. Moving to another row posts the edit.
// TitleFont is the column titles' font, in the same map form as Font.
class TDBGrid : public TControl {
    Q_OBJECT
    Q_PROPERTY(TDataSource* DataSource READ DataSource WRITE SetDataSource)
    Q_PROPERTY(QVariantMap TitleFont READ TitleFont WRITE SetTitleFont)
public:
    explicit TDBGrid(QObject* owner = nullptr);
    ~TDBGrid() override;

    TDataSource* DataSource() const;
    void SetDataSource(TDataSource* source);
    QVariantMap TitleFont() const { return m_titleFont; }
    void SetTitleFont(const QVariantMap& font);

    GridView* View() const;

private:
    QPointer<GridView> m_view;
    QVariantMap m_titleFont;
};
