#pragma once

// What the window tests read off the grids and how they pick a table, as the user would.

#include <QAbstractItemModel>
#include <QRadioButton>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>

#include <gtest/gtest.h>

#include "platform/gui/GridView.h"
#include "ui/Unit1.h"

namespace windowtest {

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
