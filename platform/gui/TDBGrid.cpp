#include "platform/gui/TDBGrid.h"

#include <QFont>
#include <QHeaderView>
#include <QPalette>

#include "platform/gui/Fonts.h"
#include "platform/gui/GridView.h"
#include "platform/gui/TDataSource.h"


TDBGrid::TDBGrid(QObject* owner)
    : TControl(owner, new GridView())
    , m_view(static_cast<GridView*>(Widget()))
{
}

TDBGrid::~TDBGrid() = default;

GridView* TDBGrid::View() const
{
    return m_view.data();
}

TDataSource* TDBGrid::DataSource() const
{
    return m_view ? m_view->DataSource() : nullptr;
}

void TDBGrid::SetDataSource(TDataSource* source)
{
    if (m_view) {
        m_view->SetDataSource(source);
    }
}

void TDBGrid::SetTitleFont(const QVariantMap& map)
{
    QHeaderView* header = m_view ? m_view->horizontalHeader() : nullptr;
    if (!header) {
        m_titleFont = map;
        return;
    }
    const QFont font = fonts::FromMap(map);   // throws on a key or style it does not know
    m_titleFont = map;
    header->setFont(font);
    const QColor color = fonts::ColorOf(map, header->palette());
    if (color.isValid()) {
        QPalette pal = header->palette();
        pal.setColor(QPalette::WindowText, color);
        pal.setColor(QPalette::ButtonText, color);
        header->setPalette(pal);
    }
}
