#include "platform/gui/TRadioGroup.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QRadioButton>

#include <algorithm>

#include "platform/gui/Guard.h"

TRadioGroup::TRadioGroup(QObject* owner)
    : TControl(owner, new QGroupBox), m_box(static_cast<QGroupBox*>(Widget())),
      m_layout(new QGridLayout(m_box)), m_group(new QButtonGroup(this))
{
    m_box->setFocusPolicy(Qt::NoFocus);
    m_layout->setContentsMargins(8, 2, 8, 2);
    m_layout->setVerticalSpacing(0);
    m_group->setExclusive(true);
    connect(m_group, &QButtonGroup::idClicked, this, [this](int id) { Picked(id); });
}

TRadioGroup::~TRadioGroup() = default;

QString TRadioGroup::Caption() const
{
    return m_box->title();
}

void TRadioGroup::SetCaption(const QString& caption)
{
    m_box->setTitle(caption);
}

void TRadioGroup::SetItems(const QStringList& items)
{
    m_items = items;
    Rebuild();
}

void TRadioGroup::SetColumns(int columns)
{
    m_columns = std::max(1, columns);
    Rebuild();
}

void TRadioGroup::SetItemIndex(int index)
{
    // Kept as asked even before the items exist: a definition may set the index first.
    m_wantedIndex = index;
    m_itemIndex = (index >= 0 && index < m_buttons.size()) ? index : -1;
    // An exclusive group will not uncheck its last button; lift that while clearing.
    m_group->setExclusive(false);
    for (int i = 0; i < m_buttons.size(); ++i) {
        m_buttons[i]->setChecked(i == m_itemIndex);
    }
    m_group->setExclusive(true);
}

bool TRadioGroup::SetEvent(const QString& event, TNotifyEvent handler)
{
    if (event == QLatin1String("OnClick")) {
        m_onClick = std::move(handler);
        return true;
    }
    return TControl::SetEvent(event, std::move(handler));
}

QRadioButton* TRadioGroup::Button(int index) const
{
    return (index >= 0 && index < m_buttons.size()) ? m_buttons[index] : nullptr;
}

QList<QWidget*> TRadioGroup::FocusWidgets() const
{
    QList<QWidget*> result;
    for (QRadioButton* b : m_buttons) {
        result.append(b);
    }
    return result;
}

void TRadioGroup::Rebuild()
{
    for (QRadioButton* b : m_buttons) {
        m_group->removeButton(b);
        delete b;
    }
    m_buttons.clear();
    const int rows = (static_cast<int>(m_items.size()) + m_columns - 1) / m_columns;
    for (int i = 0; i < m_items.size(); ++i) {
        auto* b = new QRadioButton(m_items[i], m_box);
        b->setFocusPolicy(Qt::StrongFocus);
        m_group->addButton(b, i);
        m_layout->addWidget(b, rows ? i % rows : 0, rows ? i / rows : 0);
        m_buttons.append(b);
    }
    m_layout->activate();
    SetItemIndex(m_wantedIndex);
}

void TRadioGroup::Picked(int index)
{
    if (index == m_itemIndex) {
        return;
    }
    m_itemIndex = index;
    m_wantedIndex = index;
    if (m_onClick) {
        RunGuarded([this] { m_onClick(this); });
    }
}
