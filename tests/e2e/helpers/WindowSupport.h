#pragma once

// What the window tests read off the grids, and how they open the window, type into a cell and
// pick a table, as the user would.

#include <QAbstractItemModel>
#include <QApplication>
#include <QLineEdit>
#include <QRadioButton>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

#include "platform/gui/GridView.h"
#include "platform/gui/TDBNavigator.h"
#include "ui/Unit1.h"

namespace windowtest {

// The main window, shown and painted once.
inline std::unique_ptr<TForm1> ShowWindow()
{
    auto form = std::make_unique<TForm1>();
    form->Show();
    QApplication::processEvents();
    return form;
}

// Opens the cell's editor (F2), replaces its text with text (nothing: the cell is emptied) and
// leaves the editor with Return; the row stays in edit.
inline void TypeInto(TDBGrid* grid, int row, const QString& field, const QString& text)
{
    GridView* view = grid->View();
    const int column = grid->DataSource()->DataSet()->FieldByName(field)->Index();
    view->setFocus();
    view->setCurrentIndex(view->model()->index(row, column));
    QTest::keyClick(view, Qt::Key_F2);
    ASSERT_NE(view->Editor(), nullptr);
    view->Editor()->selectAll();
    if (text.isEmpty()) {
        QTest::keyClick(view->Editor(), Qt::Key_Delete);
    } else {
        QTest::keyClicks(view->Editor(), text);
    }
    QTest::keyClick(view->Editor(), Qt::Key_Return);
}

// Types text into a cell and posts the row with the grid's navigator.
inline void TypeAndPost(TDBGrid* grid, TDBNavigator* nav, int row, const QString& field, const QString& text)
{
    ASSERT_NO_FATAL_FAILURE(TypeInto(grid, row, field, text));
    QTest::mouseClick(nav->Button(TNavigateBtn::nbPost), Qt::LeftButton);
    ASSERT_EQ(grid->DataSource()->DataSet()->State(), TDataSetState::dsBrowse);
}

// The column titles a grid shows.
inline QStringList Headers(TDBGrid* grid)
{
    QStringList names;
    const QAbstractItemModel* m = grid->View()->model();
    for (int c = 0; c < m->columnCount(); ++c) {
        names << m->headerData(c, Qt::Horizontal).toString();
    }
    return names;
}

// The grid row whose first columns read keys, or -1 (fetching as the view would).
inline int RowOf(TDBGrid* grid, const QStringList& keys)
{
    QAbstractItemModel* m = grid->View()->model();
    while (m->canFetchMore({})) {
        m->fetchMore({});
    }
    for (int r = 0; r < m->rowCount(); ++r) {
        bool match = true;
        for (int c = 0; c < keys.size() && match; ++c) {
            match = m->data(m->index(r, c)).toString().trimmed() == keys[c];
        }
        if (match) {
            return r;
        }
    }
    return -1;
}

// The user picks an item of the table switch with the mouse, on its round mark.
inline void Pick(TForm1& form, int item)
{
    QRadioButton* b = form.RG2->Button(item);
    ASSERT_NE(b, nullptr);
    QStyleOptionButton opt;
    opt.initFrom(b);
    opt.text = b->text();
    const QRect mark = b->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &opt, b);
    QTest::mouseClick(b, Qt::LeftButton, {}, mark.center());
    ASSERT_TRUE(b->isChecked()) << "the click missed item " << item;
}

} // namespace windowtest
