// Two edges of everyday editing in the real main window, driven with the mouse and the keyboard
// and looked at from a second attachment: a new row that nobody typed into does not spoil the
// post of the other changes, and a cell emptied by the user means NULL, which a required column
// refuses when the row is posted.
#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

#include "platform/gui/GridView.h"
#include "tests/e2e/helpers/ReliabilitySupport.h"
#include "tests/e2e/helpers/WindowSupport.h"
#include "tests/support/BoxWatcher.h"
#include "ui/Unit1.h"

namespace {

using windowtest::RowOf;
using windowtest::TypeInto;

class WindowEdges : public ::testing::Test {
protected:
    void SetUp() override { form = windowtest::ShowWindow(); }
    void TearDown() override { form.reset(); }

    void Press() { QTest::mouseClick(form->Button1->Widget(), Qt::LeftButton); }

    void PostWith(TDBNavigator* nav) { QTest::mouseClick(nav->Button(TNavigateBtn::nbPost), Qt::LeftButton); }

    fbtest::StoreDatabase store;
    fbtest::RawConnection raw{store.Path()};
    fbtest::BoxWatcher boxes;
    std::unique_ptr<TForm1> form;
};

// The insert button of either navigator pressed and nothing typed: the press writes the other
// changes, and the empty row is gone from the grid as if the user had left it.
TEST_F(WindowEdges, AnUntouchedNewRowIsDroppedAndThePostGoesOn)
{
    for (TDBNavigator* nav : {form->DBNavigator2, form->DBNavigator1}) {
        SCOPED_TRACE(nav->Name().toStdString());
        const QString kolic = nav == form->DBNavigator2 ? "4321" : "4322";
        const int row = RowOf(form->DBGrid1, {"1", "101"});
        ASSERT_GE(row, 0);
        TypeInto(form->DBGrid1, row, "KOLIC", kolic);
        PostWith(form->DBNavigator1);
        const int goods = raw.Scalar("select count(*) from TOVARY").toInt();
        const int deliveries = raw.Scalar("select count(*) from PRODUCTION").toInt();

        TIBCustomDataSet* ds = nav->DataSource()->DataSet();
        const int shown = ds->RecordCount();
        QTest::mouseClick(nav->Button(TNavigateBtn::nbInsert), Qt::LeftButton);
        ASSERT_EQ(ds->State(), TDataSetState::dsInsert);
        Press();

        EXPECT_TRUE(boxes.Take().isEmpty());
        EXPECT_EQ(raw.Scalar("select KOLIC from PRODUCTION where KODTOV = 1 and KODPOSTAVSC = 101").toString(), kolic);
        EXPECT_EQ(raw.Scalar("select count(*) from TOVARY").toInt(), goods);
        EXPECT_EQ(raw.Scalar("select count(*) from PRODUCTION").toInt(), deliveries);
        EXPECT_EQ(ds->State(), TDataSetState::dsBrowse);
        EXPECT_EQ(ds->RecordCount(), shown);
        EXPECT_FALSE(form->IBQuery1->UpdatesPending());
    }
}

// On the suppliers: an emptied INN is written as NULL; an emptied name, or one of blanks alone,
// is refused when the row is posted, naming the column, and the row stays in edit as the user
// left it.
TEST_F(WindowEdges, AnEmptiedCellIsNullAndARequiredOneRefusesIt)
{
    windowtest::Pick(*form, 1);
    TIBCustomDataSet* suppliers = form->IBTable1;
    const int row = RowOf(form->DBGrid2, {"101"});
    ASSERT_GE(row, 0);

    TypeInto(form->DBGrid2, row, "INN", "");
    PostWith(form->DBNavigator2);
    ASSERT_EQ(suppliers->State(), TDataSetState::dsBrowse) << boxes.Take().join(" || ").toStdString();
    Press();
    EXPECT_TRUE(boxes.Take().isEmpty());
    EXPECT_TRUE(raw.Scalar("select INN is null from POSTAVSC where KODPOSTAVSC = 101").toString() == "TRUE");

    const QList<QVariantList> before = reltest::Contents(raw);
    for (const QString& name : {QString(), QStringLiteral("   ")}) {
        SCOPED_TRACE(("«" + name + "»").toStdString());
        const int at = RowOf(form->DBGrid2, {"101"});
        TypeInto(form->DBGrid2, at, "NAZVANIE", name);
        PostWith(form->DBNavigator2);
        EXPECT_EQ(boxes.Take(), QStringList{"Поле «NAZVANIE» должно иметь значение"});
        EXPECT_EQ(suppliers->State(), TDataSetState::dsEdit);
        EXPECT_TRUE(suppliers->FieldByName("NAZVANIE")->IsNull());
        EXPECT_EQ(form->DBGrid2->View()->model()->data(form->DBGrid2->View()->currentIndex()).toString(), "");
        // the grid does not leave the row either
        QTest::keyClick(form->DBGrid2->View(), Qt::Key_Down);
        EXPECT_EQ(boxes.Take().size(), 1);
        EXPECT_EQ(suppliers->CurrentRow(), at);
    }
    QTest::mouseClick(form->DBNavigator2->Button(TNavigateBtn::nbCancel), Qt::LeftButton);
    Press();
    EXPECT_TRUE(boxes.Take().isEmpty());
    EXPECT_EQ(reltest::Contents(raw), before);
}

} // namespace
