// The grids' cells as the delegate paints them are, pixel for pixel, the cells as the style paints
// them: the real window, in a row of states that each paint cells another way (plain, current,
// selected, tinted, empty, elided, right-aligned, being edited, inserted, inactive, disabled), shot with the plain
// path and with every cell through the style.
#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QScrollBar>
#include <QStyle>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "platform/gui/FieldEditorDelegate.h"
#include "platform/gui/Fonts.h"
#include "platform/gui/GridView.h"
#include "tests/e2e/helpers/WindowSupport.h"
#include "tests/support/BoxWatcher.h"
#include "tests/support/FbTestSupport.h"
#include "ui/Unit1.h"

namespace {

// Null if the view has another kind of delegate; the callers use the result unchecked.
FieldEditorDelegate* DelegateOf(TDBGrid* grid)
{
    return qobject_cast<FieldEditorDelegate*>(grid->View()->itemDelegate());
}

// Where two shots differ, as a line for the failure.
std::string Difference(const QImage& a, const QImage& b)
{
    // Compared first, since the loops read both images at the first one's coordinates.
    if (a.size() != b.size()) {
        return "sizes differ";
    }
    int count = 0;
    QPoint first(-1, -1);
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (a.pixel(x, y) != b.pixel(x, y)) {
                // Row by row from the top, so the point kept is the leftmost one of the topmost
                // row that differs. Images without a differing pixel give 0 and (-1, -1).
                if (count++ == 0) {
                    first = {x, y};
                }
            }
        }
    }
    return std::to_string(count) + " pixels differ, the first at (" + std::to_string(first.x()) + ", " +
        std::to_string(first.y()) + ")";
}

class GridPaint : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fonts::InstallFontSubstitutes(); }

    void SetUp() override
    {
        // Empty cells in a row as read, and a name too long for its column.
        fbtest::RawConnection raw(store.Path());
        // Written before the window is shown, so the form reads these as stored values and not as
        // changes of its own, which are tinted.
        raw.Execute("update PRODUCTION set DATPOST = null, SROKREAL = null where KODTOV = 2 and KODPOSTAVSC = 101");
        raw.Execute("update POSTAVSC set NAZVANIE = ? where KODPOSTAVSC = 102",
                    {QString("АО «Молочный комбинат Заречье», филиал в Видном, склад № 2")});
        form = windowtest::ShowWindow();
    }
    // The form goes while the store and the box watcher still exist.
    void TearDown() override { form.reset(); }

    // A running total over both grids; only its growth between two calls tells anything.
    qint64 PlainCells() const
    {
        return DelegateOf(form->DBGrid1)->PlainCellsPainted() + DelegateOf(form->DBGrid2)->PlainCellsPainted();
    }

    // Draws the whole window afresh in its present state, with both grids switched to the path
    // asked for. The plain path is switched on again afterwards, so the repaints between two shots
    // use it whichever shot came last.
    QImage Shot(bool plainPath)
    {
        for (TDBGrid* grid : {form->DBGrid1, form->DBGrid2}) {
            DelegateOf(grid)->SetPlainCellPath(plainPath);
        }
        QImage shot = form->grab().toImage();
        for (TDBGrid* grid : {form->DBGrid1, form->DBGrid2}) {
            DelegateOf(grid)->SetPlainCellPath(true);
        }
        return shot;
    }

    fbtest::StoreDatabase store;
    fbtest::BoxWatcher boxes{QMessageBox::Ok};
    std::unique_ptr<TForm1> form;
};

TEST_F(GridPaint, PlainPathPaintsWhatTheStylePaints)
{
    // The reference is whatever the current style draws, so the test stops here under any style
    // but Fusion.
    ASSERT_EQ(QApplication::style()->name(), QString("fusion"));
    GridView* upper = form->DBGrid1->View();
    GridView* lower = form->DBGrid2->View();
    TIBQuery& deliveries = *form->IBQuery1;
    // Declared outside the state that shows it, so it is still the active window when the last
    // state is shot.
    QWidget other;

    struct State {
        const char* name;
        std::function<void()> enter;
    };
    // The states build on each other: each starts from the focus, edits, column widths and
    // palettes the ones before it left, so moving or removing one changes what the later ones
    // show. The actions run in the loop below, not here, and reach the locals by reference.
    const std::vector<State> states = {
        {"as opened", [] {}},
        {"the upper grid focused, its current cell inside",
         [&] {
             upper->setFocus();
             QTest::keyClick(upper, Qt::Key_Down);
             QTest::keyClick(upper, Qt::Key_Right);
             QTest::keyClick(upper, Qt::Key_Right);
         }},
        {"the lower grid focused: the upper grid's cell selected without focus",
         [&] {
             lower->setFocus();
             QTest::keyClick(lower, Qt::Key_Down);
         }},
        {"a row changed and not posted: tinted, one cell emptied",
         [&] {
             // Rows count from 0, so this is the fourth. Post ends the edit of the row, and
             // nothing in this test applies the change to the server.
             deliveries.MoveTo(3);
             deliveries.Edit();
             deliveries.FieldByName("SROKREAL")->SetNull();
             deliveries.Post();
         }},
        {"a row being edited, its editor open with typed text",
         [&] {
             upper->setFocus();
             // The fifth row, third column. The typed text is not committed: the editor stays open
             // for both shots and is closed by the next state.
             upper->setCurrentIndex(upper->model()->index(4, 2));
             QTest::keyClick(upper, Qt::Key_F2);
             ASSERT_NE(upper->Editor(), nullptr);
             QTest::keyClicks(upper->Editor(), "77");
         }},
        {"a row inserted",
         [&] {
             // The first Escape goes to the editor left open, the second to the grid itself,
             // before Insert asks for a new row. The assertion makes sure the shots show an insert
             // and not an ordinary row.
             QTest::keyClick(upper->Editor(), Qt::Key_Escape);
             QTest::keyClick(upper, Qt::Key_Escape);
             QTest::keyClick(upper, Qt::Key_Insert);
             ASSERT_EQ(deliveries.State(), TDataSetState::dsInsert);
         }},
        {"narrow columns: numbers and dates elided",
         [&] {
             // Leaves the insert first. The widths set here stay for all the states that follow.
             QTest::keyClick(upper, Qt::Key_Escape);
             upper->setColumnWidth(2, 22);
             upper->setColumnWidth(3, 40);
         }},
        {"the suppliers: a long name elided", [&] { ASSERT_NO_FATAL_FAILURE(windowtest::Pick(*form, 1)); }},
        {"the suppliers scrolled right: long addresses, an empty one",
         [&] { lower->horizontalScrollBar()->setValue(lower->horizontalScrollBar()->maximum()); }},
        {"the upper grid at its last row",
         [&] {
             upper->setFocus();
             QTest::keyClick(upper, Qt::Key_End, Qt::ControlModifier);
         }},
        {"another window active: the inactive palette",
         [&] {
             // Text of its own in each group, so that a cell painted in the wrong one shows.
             for (GridView* view : {upper, lower}) {
                 QPalette palette = view->palette();
                 // Blue text for an inactive window, red for a disabled grid. The red is first
                 // needed by the next state, which disables the lower grid while this window is
                 // still inactive.
                 palette.setColor(QPalette::Inactive, QPalette::Text, QColor(0, 0, 160));
                 palette.setColor(QPalette::Disabled, QPalette::Text, QColor(160, 0, 0));
                 view->setPalette(palette);
             }
             other.show();
             other.activateWindow();
             // Activation comes through the window system some time after the call, so a shot
             // taken at once could still show the active palette.
             ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
             ASSERT_FALSE(form->isActiveWindow());
         }},
        {"the lower grid disabled", [&] { lower->setEnabled(false); }},
    };
    for (const State& state : states) {
        SCOPED_TRACE(state.name);
        // An ASSERT inside a state returns from its lambda only; this one ends the test, as the
        // later states would start from the wrong place.
        ASSERT_NO_FATAL_FAILURE(state.enter());
        // Lets pending layout, scrolling and repaints finish before the counter is read and the
        // first shot taken.
        QApplication::processEvents();
        const qint64 before = PlainCells();
        const QImage plain = Shot(true);
        // Guards the comparison below: if every cell went through the style in both shots, they
        // would be equal and prove nothing.
        EXPECT_GT(PlainCells(), before) << "no cell went the plain path";
        // No events are processed between the two shots, so the path is the one thing meant to
        // differ.
        const QImage styled = Shot(false);
        EXPECT_TRUE(plain == styled) << Difference(plain, styled);
    }
    // A box would mean that one of the steps was refused or failed, and the shots were not of the
    // state named.
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join(" / ").toStdString();
}

} // namespace
