// The navigator on a real deliveries query: its buttons' enabled states through the dataset's
// states, its hints, its layout, and clicks (real mouse events) acting on the dataset, together
// with a grid on the same data source.
#include <QHelpEvent>
#include <QMessageBox>
#include <QTimer>
#include <QLineEdit>
#include <QTest>
#include <QToolTip>

#include <string>

#include "platform/core/Progress.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/GridView.h"
#include "platform/gui/NavigatorBar.h"
#include "platform/gui/TDBGrid.h"
#include "platform/gui/TDBNavigator.h"
#include "tests/gui/grid_fixture.h"

namespace {

using B = TNavigateBtn;

const QStringList kHints = {"Первая запись",      "Предыдущая запись",    "Следующая запись", "Последняя запись",
                            "Вставить запись",    "Удалить запись ",      "Править запись ",  "Сохранить изменения ",
                            "Отменить изменения", "Обновить данные из БД"};

class Navigator : public gridtest::StoreForm {
protected:
    explicit Navigator(bool demoRows = true) : StoreForm(demoRows) {}

    void SetUp() override
    {
        StoreForm::SetUp();
        nav = new TDBNavigator(form.get());
        nav->SetLeft(8);
        nav->SetTop(232);
        nav->SetWidth(500);
        nav->SetHeight(25);
        nav->SetHints(kHints);
        nav->SetShowHint(true);
        nav->SetParentShowHint(false);
        nav->SetDataSource(&source);
        Show();
    }

    // The enabled buttons, one letter each in button order ('-' for disabled): F P N L I D E S C R.
    std::string Enabled() const
    {
        const std::string letters = "FPNLIDESCR";
        std::string out;
        for (int i = 0; i < TDBNavigator::ButtonCount; ++i) {
            out += nav->Button(static_cast<B>(i))->isEnabled() ? letters[i] : '-';
        }
        return out;
    }

    void Click(B b) { QTest::mouseClick(nav->Button(b), Qt::LeftButton); }

    TDBNavigator* nav = nullptr;
};

TEST_F(Navigator, EnabledStatesFollowTheDataSet)
{
    EXPECT_EQ(Enabled(), "----------");
    query.Open();
    struct Step {
        const char* what;
        B click;
        TDataSetState state;
        const char* enabled;
    };
    // Eof only once the cursor is exhausted and the last row is current: 42 rows fit one chunk.
    const Step steps[] = {
        {"open, first row", B::nbFirst, TDataSetState::dsBrowse, "--NLIDE--R"},
        {"next", B::nbNext, TDataSetState::dsBrowse, "FPNLIDE--R"},
        {"last", B::nbLast, TDataSetState::dsBrowse, "FP--IDE--R"},
        {"edit", B::nbEdit, TDataSetState::dsEdit, "FP--ID-SC-"},
        {"cancel", B::nbCancel, TDataSetState::dsBrowse, "FP--IDE--R"},
        {"insert", B::nbInsert, TDataSetState::dsInsert, "FPNLID-SC-"},
        {"cancel the insert", B::nbCancel, TDataSetState::dsBrowse, "FP--IDE--R"},
        {"first", B::nbFirst, TDataSetState::dsBrowse, "--NLIDE--R"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (std::string(s.what) != "open, first row") {
            Click(s.click);
        }
        EXPECT_EQ(query.State(), s.state);
        EXPECT_EQ(Enabled(), s.enabled);
    }
    query.Close();
    EXPECT_EQ(Enabled(), "----------");
    query.Open();
    EXPECT_EQ(Enabled(), "--NLIDE--R");
    source.SetDataSet(nullptr);
    EXPECT_EQ(Enabled(), "----------");
}

TEST_F(Navigator, AClickWhileTheDataSetIsBusyDoesNothing)
{
    // Long work lets its box paint meanwhile; a click that reached the navigator then must leave
    // the rows and the current row as they are.
    query.Open();
    {
        const progress::Scope work(progress::Work::Post);
        for (const B b : {B::nbNext, B::nbLast, B::nbInsert, B::nbEdit, B::nbRefresh}) {
            Click(b);
        }
        EXPECT_EQ(query.CurrentRow(), 0);
        EXPECT_EQ(query.State(), TDataSetState::dsBrowse);
        EXPECT_EQ(query.RecordCount(), 42);
    }
    Click(B::nbNext);
    EXPECT_EQ(query.CurrentRow(), 1);
}

class EmptyNavigator : public Navigator {
protected:
    EmptyNavigator() : Navigator(false) {}
};

TEST_F(EmptyNavigator, AnEmptyDataSetOffersOnlyInsertAndRefresh)
{
    query.Open();
    EXPECT_EQ(Enabled(), "----I----R");
    Click(B::nbInsert);
    EXPECT_EQ(query.State(), TDataSetState::dsInsert);
    EXPECT_EQ(Enabled(), "----ID-SC-");
}

TEST_F(Navigator, HintsAreTheButtonsTooltipsExactly)
{
    for (int i = 0; i < TDBNavigator::ButtonCount; ++i) {
        EXPECT_EQ(nav->Button(static_cast<B>(i))->toolTip(), kHints[i]) << i;
    }
    EXPECT_EQ(nav->Hints(), kHints);

    // With ShowHint off the navigator swallows the tooltip request; on, Qt shows the hint.
    QAbstractButton* del = nav->Button(B::nbDelete);
    const QPoint at = del->rect().center();
    nav->SetShowHint(false);
    QHelpEvent off(QEvent::ToolTip, at, del->mapToGlobal(at));
    QApplication::sendEvent(del, &off);
    EXPECT_FALSE(QToolTip::isVisible());
    nav->SetShowHint(true);
    QHelpEvent on(QEvent::ToolTip, at, del->mapToGlobal(at));
    QApplication::sendEvent(del, &on);
    EXPECT_EQ(QToolTip::text(), "Удалить запись ");
    QToolTip::hideText();
}

TEST_F(Navigator, TenButtonsAcrossTheWidthTheLastTakingTheRest)
{
    for (int width : {500, 510, 505, 99}) {
        SCOPED_TRACE(width);
        nav->SetWidth(width);
        int x = 0;
        for (int i = 0; i < TDBNavigator::ButtonCount; ++i) {
            const QRect r = nav->Button(static_cast<B>(i))->geometry();
            EXPECT_EQ(r.x(), x);
            EXPECT_EQ(r.height(), 25);
            EXPECT_EQ(r.width(), i < 9 ? width / 10 : width - 9 * (width / 10));
            x += r.width();
        }
        EXPECT_EQ(x, width);
    }
}

TEST_F(Navigator, DeleteAsksAndPostStoresWhatTheGridHoldsTyped)
{
    auto* grid = new TDBGrid(form.get());
    grid->SetTop(24);
    grid->SetWidth(505);
    grid->SetHeight(201);
    grid->SetDataSource(&source);
    grid->Widget()->show(); // the form is already on screen
    query.Open();
    GridView* view = grid->View();
    view->setFocus();

    const int rows = query.RecordCount();
    boxes.Answer(QMessageBox::No);
    Click(B::nbDelete);
    EXPECT_EQ(boxes.Take(), QStringList{"Удалить запись?"});
    EXPECT_EQ(query.RecordCount(), rows);
    boxes.Answer(QMessageBox::Yes);
    Click(B::nbDelete);
    EXPECT_EQ(boxes.Take(), QStringList{"Удалить запись?"});
    EXPECT_EQ(query.RecordCount(), rows - 1);
    EXPECT_EQ(query.PendingCount(), 1);

    // Typing straight onto a cell opens its editor; the navigator's post stores the typed text
    // first (its buttons take no focus, so the editor is still open when it is clicked).
    QTest::keyClick(view, Qt::Key_Right);
    QTest::keyClick(view, Qt::Key_Right);
    QTest::keyClick(view, '4');
    ASSERT_NE(view->Editor(), nullptr);
    QTest::keyClicks(view->Editor(), "2");
    EXPECT_EQ(Enabled(), "--NLID-SC-");
    Click(B::nbPost);
    EXPECT_EQ(view->Editor(), nullptr);
    EXPECT_EQ(query.State(), TDataSetState::dsBrowse);
    EXPECT_EQ(query.Value(0, 2).toInt(), 42);
    EXPECT_EQ(query.PendingCount(), 2);

    // Refused text: the post is not done and the editor keeps it.
    QTest::keyClick(view, Qt::Key_Left);
    QTest::keyClick(view, Qt::Key_F2);
    ASSERT_NE(view->Editor(), nullptr);
    view->Editor()->selectAll();
    QTest::keyClicks(view->Editor(), "99999999999");
    Click(B::nbPost);
    EXPECT_EQ(boxes.Take().size(), 1);
    EXPECT_EQ(query.State(), TDataSetState::dsEdit);
    ASSERT_NE(view->Editor(), nullptr);
    EXPECT_EQ(view->Editor()->text(), "99999999999");
    Click(B::nbCancel);
    EXPECT_EQ(view->Editor(), nullptr);
    EXPECT_EQ(query.State(), TDataSetState::dsBrowse);
}

TEST_F(Navigator, KeyboardPicksAndPressesAButton)
{
    auto* grid = new TDBGrid(form.get());
    grid->SetTop(24);
    grid->SetDataSource(&source);
    grid->Widget()->show(); // the form is already on screen
    QApplication::setActiveWindow(form.get());
    query.Open();
    grid->View()->setFocus();
    ASSERT_TRUE(grid->View()->hasFocus());
    // Tab stays among the grid's cells; Ctrl+Tab goes on to the navigator.
    QTest::keyClick(grid->View(), Qt::Key_Tab);
    EXPECT_TRUE(grid->View()->hasFocus());
    EXPECT_EQ(grid->View()->currentIndex().column(), 1);
    QTest::keyClick(grid->View(), Qt::Key_Tab, Qt::ControlModifier);
    QWidget* bar = nav->Widget();
    ASSERT_TRUE(bar->hasFocus());
    // The mark never rests on a disabled button: on the first row First and Prior are
    // disabled, so it comes to the bar on Next.
    auto* marks = qobject_cast<NavigatorBar*>(bar);
    ASSERT_NE(marks, nullptr);
    EXPECT_EQ(marks->Marked(), static_cast<int>(B::nbNext));
    QTest::keyClick(bar, Qt::Key_Space);
    EXPECT_EQ(query.CurrentRow(), 1);
    QTest::keyClick(bar, Qt::Key_Space);
    EXPECT_EQ(query.CurrentRow(), 2);
    // Last pressed, Next and Last go disabled under the mark: it moves on to Insert.
    QTest::keyClick(bar, Qt::Key_Right);
    QTest::keyClick(bar, Qt::Key_Space);
    EXPECT_EQ(query.CurrentRow(), query.RecordCount() - 1);
    EXPECT_EQ(marks->Marked(), static_cast<int>(B::nbInsert));
    // And Left skips the disabled ones on its way back.
    QTest::keyClick(bar, Qt::Key_Left);
    EXPECT_EQ(marks->Marked(), static_cast<int>(B::nbPrior));
}

// The delete question's title shows whole: the box is wide enough for it in a title bar's bold
// font beside the title bar's buttons (it was 188 px, and the title read "Подт…ение").
TEST(DeleteQuestion, IsWideEnoughForItsTitle)
{
    int width = 0;
    QString title;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) {
            return;
        }
        width = box->width();
        title = box->windowTitle();
        box->button(QMessageBox::No)->click();
    });
    answer.start(5);
    EXPECT_FALSE(ConfirmDelete());
    EXPECT_EQ(title, QStringLiteral("Подтверждение"));
    QFont bold = QApplication::font();
    bold.setBold(true);
    bold.setPixelSize(13);
    EXPECT_GE(width, QFontMetrics(bold).horizontalAdvance(title) + 100);
}

} // namespace
