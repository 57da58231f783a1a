/*
 * Wraps a GridView as a form control: the data source is kept by the view alone, and only the
 * title font map is stored here.
 */
#include "platform/gui/TDBGrid.h"

#include <QHeaderView>
#include <QPalette>

#include "platform/gui/Fonts.h"
#include "platform/gui/GridView.h"
#include "platform/gui/TDataSource.h"

TDBGrid::TDBGrid(QObject* owner) : TControl(owner, new GridView()), m_view(static_cast<GridView*>(Widget())) {}

TDBGrid::~TDBGrid() = default;

GridView* TDBGrid::View() const
{
    // The pointer turns null once the view is destroyed, so callers must expect null.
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
    // Throws on a key, style or colour it does not know, and then nothing is changed.
    fonts::Apply(*header, map, {QPalette::WindowText, QPalette::ButtonText});
    // Stored only after the font was applied, so TitleFont keeps its former value when the map is
    // refused.
    m_titleFont = map;
}
