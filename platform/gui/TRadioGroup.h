#pragma once

#include <QStringList>

#include "platform/gui/TControl.h"

class QButtonGroup;
class QGridLayout;
class QGroupBox;
class QRadioButton;

// A framed group of radio buttons with its caption on the frame. Items are laid out in Columns
// columns, filled column by column. ItemIndex is the chosen item, -1 for none; setting it does not
// raise OnClick, which runs (guarded) only when the user picks an item other than the chosen one.
class TRadioGroup : public TControl {
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(QStringList Items READ Items WRITE SetItems)
    Q_PROPERTY(int Columns READ Columns WRITE SetColumns)
    Q_PROPERTY(int ItemIndex READ ItemIndex WRITE SetItemIndex)
public:
    explicit TRadioGroup(QObject* owner = nullptr);
    ~TRadioGroup() override;

    QString Caption() const;
    void SetCaption(const QString& caption);
    QStringList Items() const { return m_items; }
    void SetItems(const QStringList& items);
    int Columns() const { return m_columns; }
    void SetColumns(int columns);
    int ItemIndex() const { return m_itemIndex; }
    void SetItemIndex(int index);

    bool SetEvent(const QString& event, TNotifyEvent handler) override;

    QRadioButton* Button(int index) const;
    QList<QWidget*> FocusWidgets() const override;

private:
    void Rebuild();
    void Picked(int index);

    QGroupBox* m_box;
    QGridLayout* m_layout;
    QButtonGroup* m_group;
    QList<QRadioButton*> m_buttons;
    QStringList m_items;
    int m_columns = 1;
    int m_itemIndex = -1;
    int m_wantedIndex = -1;
    TNotifyEvent m_onClick;
};
