// Columns the window shows but no statement writes: a note column the shop added to PRODUCTION
// (the deliveries' statements name five columns) and a computed column of TOVARY. Typing into
// them is refused with a message naming the column, and what the press writes is looked at from
// a second attachment.
#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

#include "platform/db/fb/DatabaseError.h"
#include "platform/gui/GridView.h"
#include "tests/support/BoxWatcher.h"
#include "tests/support/FbTestSupport.h"
#include "tests/e2e/helpers/WindowSupport.h"
#include "ui/Unit1.h"

namespace {

using windowtest::RowOf;
using windowtest::TypeAndPost;

class WindowReadOnly : public ::testing::Test {
protected:
    void SetUp() override
    {
        raw.Execute("alter table PRODUCTION add NOTE varchar(40) default 'из магазина' not null");
        raw.Execute("alter table TOVARY add CENA2 computed by (CENA * 2)");
        form = windowtest::ShowWindow();
    }
    void TearDown() override { form.reset(); }

    // The user tries to change a cell: types into it, presses F2 on it, double-clicks it. Each
    // try must be refused with a box naming the field and leave the row unedited.
    void TryEveryWay(TDBGrid* grid, int row, const QString& field)
    {
        GridView* view = grid->View();
        TIBCustomDataSet* ds = grid->DataSource()->DataSet();
        const QModelIndex cell = view->model()->index(row, ds->FieldByName(field)->Index());
        const QString refused =
            QStringLiteral("Поле «%1» только для чтения: набор данных не записывает его на сервер").arg(field);
        view->setFocus();
        view->setCurrentIndex(cell);
        QTest::keyClicks(view, "x");
        EXPECT_EQ(boxes.Take(), QStringList{refused}) << "typed";
        QTest::keyClick(view, Qt::Key_F2);
        EXPECT_EQ(boxes.Take(), QStringList{refused}) << "F2";
        const QRect r = view->visualRect(cell);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, r.center());
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, r.center());
        EXPECT_EQ(boxes.Take(), QStringList{refused}) << "double click";
        EXPECT_EQ(view->Editor(), nullptr);
        EXPECT_EQ(ds->State(), TDataSetState::dsBrowse);
        EXPECT_FALSE(ds->UpdatesPending());
        EXPECT_THROW(ds->FieldByName(field)->SetText("x"), InputError);
        EXPECT_FALSE(view->model()->flags(cell) & Qt::ItemIsEditable);
    }

    fbtest::StoreDatabase store;
    fbtest::RawConnection raw{store.Path()};
    fbtest::BoxWatcher boxes;
    std::unique_ptr<TForm1> form;
};

TEST_F(WindowReadOnly, AColumnNoStatementWritesCannotBeChangedAndTheRestIsWritten)
{
    const int delivery = RowOf(form->DBGrid1, {"1", "101"});
    const int goods = RowOf(form->DBGrid2, {"1"});
    ASSERT_GE(delivery, 0);
    ASSERT_GE(goods, 0);
    TryEveryWay(form->DBGrid1, delivery, "NOTE");
    TryEveryWay(form->DBGrid2, goods, "CENA2");

    // The columns the statements do write still are, and a new delivery gets the server's note.
    TypeAndPost(form->DBGrid1, form->DBNavigator1, delivery, "KOLIC", "55");
    TypeAndPost(form->DBGrid2, form->DBNavigator2, goods, "CENA", "21");
    QTest::mouseClick(form->DBNavigator1->Button(TNavigateBtn::nbInsert), Qt::LeftButton);
    form->IBQuery1->FieldByName("KODTOV")->SetText("90");
    form->IBQuery1->FieldByName("KODPOSTAVSC")->SetText("900");
    QTest::mouseClick(form->DBNavigator1->Button(TNavigateBtn::nbPost), Qt::LeftButton);
    ASSERT_EQ(form->IBQuery1->State(), TDataSetState::dsBrowse);
    QTest::mouseClick(form->Button1->Widget(), Qt::LeftButton);
    EXPECT_TRUE(boxes.Take().isEmpty());

    EXPECT_EQ(raw.Scalar("select KOLIC || ' ' || NOTE from PRODUCTION where KODTOV = 1 and KODPOSTAVSC = 101")
                  .toString()
                  .toStdString(),
              "55 из магазина");
    EXPECT_EQ(raw.Scalar("select NOTE from PRODUCTION where KODTOV = 90 and KODPOSTAVSC = 900").toString(),
              QStringLiteral("из магазина"));
    EXPECT_EQ(raw.Scalar("select cast(CENA as integer) || ' ' || cast(CENA2 as integer) from TOVARY where KODTOV = 1")
                  .toString()
                  .toStdString(),
              "21 42");
    EXPECT_EQ(windowtest::RowOf(form->DBGrid2, {"1"}), goods);
}

} // namespace
