// The main window as its definition builds it, over a real store database: the components, the
// frame and every control's place, the texts, fonts, hints, focus order and the initial choice.
#include <QAbstractButton>
#include <QApplication>
#include <QFontInfo>
#include <QGroupBox>
#include <QImage>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <memory>

#include "platform/gui/Fonts.h"
#include "tests/support/FbTestSupport.h"
#include "ui/Unit1.h"

namespace {

// Follows the ring of the focus chain from w to the next widget that accepts Tab, and returns w if
// there is no other. It asks only for the focus policy, so the form need not be shown.
QWidget* NextTabStop(QWidget* w)
{
    for (QWidget* next = w->nextInFocusChain(); next != w; next = next->nextInFocusChain()) {
        if (next->focusPolicy() & Qt::TabFocus) {
            return next;
        }
    }
    return w;
}

// The database is shared by the whole suite, while every test gets a fresh form. What a test
// changes in the form ends with it; what it wrote to the store would be seen by the tests after
// it.
class MainWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        fonts::InstallFontSubstitutes();
        // Has to exist before the first TForm1, since constructing the form already connects to
        // the database and opens its datasets.
        s_store = std::make_unique<fbtest::StoreDatabase>(true);
    }
    static void TearDownTestSuite() { s_store.reset(); }
    void SetUp() override { m_form = std::make_unique<TForm1>(); }
    // The form goes after each test, so no form is left holding a connection when the suite drops
    // the database.
    void TearDown() override { m_form.reset(); }

    static inline std::unique_ptr<fbtest::StoreDatabase> s_store;
    std::unique_ptr<TForm1> m_form;
};

TEST_F(MainWindowTest, HoldsTheFourteenComponentsInCreationOrder)
{
    QStringList names;
    for (TComponent* c : m_form->Components()) {
        names.append(c->objectName());
        EXPECT_EQ(c->parent(), m_form.get());
    }
    // The seven visual components come first, then the seven non-visual ones.
    EXPECT_EQ(
        names,
        QStringList({"Label1", "DBGrid1", "DBNavigator1", "DBGrid2", "RG2", "Button1", "DBNavigator2", "IBDatabase1",
                     "IBTransaction1", "IBTable1", "DataSource1", "IBQuery1", "DataSource2", "IBUpdateSQL1"}));
    // The same fourteen as the form's own pointers. Their order here does not matter, because each
    // is looked up by its own name.
    const QList<TComponent*> fields = {
        m_form->IBDatabase1,  m_form->IBTransaction1, m_form->IBTable1,     m_form->DataSource1, m_form->DBGrid1,
        m_form->IBQuery1,     m_form->DBNavigator1,   m_form->DBGrid2,      m_form->DataSource2, m_form->RG2,
        m_form->IBUpdateSQL1, m_form->Button1,        m_form->DBNavigator2, m_form->Label1};
    for (TComponent* field : fields) {
        // Fatal, because the next line dereferences the pointer.
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(m_form->FindComponent(field->objectName()), field);
    }
    // The loaded pass opened everything, and bound the links.
    EXPECT_TRUE(m_form->IBDatabase1->Connected());
    EXPECT_TRUE(m_form->IBTransaction1->Active());
    EXPECT_TRUE(m_form->IBTable1->Active());
    EXPECT_TRUE(m_form->IBQuery1->Active());
    EXPECT_EQ(m_form->DBGrid1->DataSource(), m_form->DataSource1);
    EXPECT_EQ(m_form->DBNavigator2->DataSource(), m_form->DataSource2);
    EXPECT_EQ(m_form->DataSource1->DataSet(), m_form->IBQuery1);
    EXPECT_EQ(m_form->IBQuery1->UpdateObject(), m_form->IBUpdateSQL1);
    EXPECT_EQ(m_form->IBDatabase1->DefaultTransaction(), m_form->IBTransaction1);
}

TEST_F(MainWindowTest, FrameAndControlsStandWhereTheyShouldAndStayOnResize)
{
    m_form->Show();
    const QMargins frame = m_form->FrameMargins();
    EXPECT_EQ(m_form->frameGeometry().topLeft(), QPoint(499, -10));
    // The expected size includes the window frame, so the client area is smaller by the margins,
    // whatever the platform makes them.
    EXPECT_EQ(m_form->width() + frame.left() + frame.right(), 534);
    EXPECT_EQ(m_form->height() + frame.top() + frame.bottom(), 624);
    EXPECT_FALSE(m_form->isMinimized() || m_form->isMaximized());

    struct Place {
        TControl* control;
        QRect rect;
    };
    // Positions relative to the form's client area. The two navigators differ in width, 500 and
    // 510, so one cannot stand in for the other.
    const std::vector<Place> places = {
        {m_form->DBGrid1, {8, 24, 505, 201}},   {m_form->DBNavigator1, {8, 232, 500, 25}},
        {m_form->DBGrid2, {8, 312, 505, 201}},  {m_form->RG2, {8, 264, 361, 41}},
        {m_form->Button1, {368, 552, 153, 25}}, {m_form->DBNavigator2, {8, 520, 510, 25}},
    };
    // Run three times: as built, after growing and after shrinking. The expected values stay the
    // same, so any anchoring or layout that followed the form's size would show.
    auto check = [&] {
        for (const Place& p : places) {
            EXPECT_EQ(p.control->Widget()->geometry(), p.rect) << p.control->objectName().toStdString();
            // geometry() is relative to the parent, so the rectangles only mean something if the
            // form itself is the parent.
            EXPECT_EQ(p.control->Widget()->parentWidget(), m_form.get());
        }
        // Kept apart from the list because the label's size comes from its text and font, not from
        // a fixed rectangle.
        EXPECT_EQ(m_form->Label1->Widget()->pos(), QPoint(8, 8));
        EXPECT_EQ(m_form->Label1->Widget()->size(), m_form->Label1->TextSize());
    };
    check();
    m_form->resize(900, 800);
    QApplication::processEvents();
    check();
    // Smaller than the place of most controls: Button1 at (368, 552) is now wholly outside the
    // form and must still not move.
    m_form->resize(200, 150);
    QApplication::processEvents();
    check();
}

// The radio group's caption sits on its frame: the frame's top line runs through the caption's
// middle, broken behind its text, and both items stand inside the frame, below the caption.
TEST_F(MainWindowTest, RadioGroupCaptionSitsOnItsFrameWithTheItemsInside)
{
    m_form->Show();
    QApplication::processEvents();
    auto* box = static_cast<QGroupBox*>(m_form->RG2->Widget());
    // The widget is painted into an image and single pixels are compared. The offsets below are
    // widget coordinates, so they hold at a device pixel ratio of 1.
    const QImage shot = box->grab().toImage();
    const QFontMetrics fm(box->font());
    // The middle of the caption's text line: a font 13 pixels high gives 13 / 2 = 6.
    const int line = fm.height() / 2;
    // Takes the caption's text as starting 8 pixels from the left; the samples at x = 3 and at
    // captionEnd + 4 then fall on either side of it.
    const int captionEnd = 8 + fm.horizontalAdvance(box->title());
    // Keeps the sampled column inside the image; a caption too long for the box stops the test
    // here.
    ASSERT_LT(captionEnd + 4, shot.width());
    const QRgb background = box->palette().color(QPalette::Window).rgb();
    EXPECT_NE(shot.pixel(3, line), background) << "no frame line left of the caption";
    EXPECT_NE(shot.pixel(captionEnd + 4, line), background) << "no frame line right of the caption";
    EXPECT_NE(shot.pixel(2, shot.height() - 2), background) << "no frame at the bottom left";
    // Row 1 lies above the frame line, so a frame drawn round the full height of the box, caption
    // included, would be caught.
    EXPECT_EQ(shot.pixel(captionEnd + 4, 1), background) << "something above the frame's top line";
    for (int i = 0; i < 2; ++i) {
        const QRect item = m_form->RG2->Button(i)->geometry();
        EXPECT_GE(item.top(), line + 1) << i;
        // QRect's bottom() is its last row, not one past it. In a box 41 high the rows run from 0
        // to 40, so an item may reach row 39 and leaves the last one to the frame; right() works
        // the same way below.
        EXPECT_LE(item.bottom(), box->height() - 2) << i;
        EXPECT_GE(item.left(), 2) << i;
        EXPECT_LE(item.right(), box->width() - 2) << i;
    }
}

TEST_F(MainWindowTest, TextsFontsAndHintsAreExact)
{
    // The two leading blanks belong to the title; the comparison is exact, as it is for the
    // group's padded caption.
    EXPECT_EQ(m_form->windowTitle(), QString("  InterBase - кеширование"));
    EXPECT_EQ(m_form->Label1->Caption(), QString("Таблица  Поставки (PRODUCTION)"));
    EXPECT_EQ(static_cast<QGroupBox*>(m_form->RG2->Widget())->title(),
              QString("  Выберите таблицу для просмотра и правки  "));
    EXPECT_EQ(m_form->RG2->Items(), QStringList({"Товары (TOVARY)", "Поставщики (POSTAVSC)"}));
    EXPECT_EQ(m_form->RG2->Button(0)->text(), QString("Товары (TOVARY)"));
    EXPECT_EQ(m_form->RG2->Button(1)->text(), QString("Поставщики (POSTAVSC)"));
    EXPECT_EQ(m_form->RG2->Columns(), 2);
    // Two columns: the items side by side.
    EXPECT_EQ(m_form->RG2->Button(0)->y(), m_form->RG2->Button(1)->y());
    EXPECT_LT(m_form->RG2->Button(0)->x(), m_form->RG2->Button(1)->x());
    EXPECT_EQ(static_cast<QPushButton*>(m_form->Button1->Widget())->text(), QString("Обновить на сервере"));

    // The element type is spelled out because the pointers are of different classes and a bare
    // brace list would have no common type. Button1 is missing on purpose: it has its own font,
    // checked below.
    for (TControl* c : std::initializer_list<TControl*>{m_form->Label1, m_form->DBGrid1, m_form->DBNavigator1,
                                                        m_form->DBGrid2, m_form->RG2, m_form->DBNavigator2}) {
        const QFont f = c->Widget()->font();
        EXPECT_EQ(f.pixelSize(), 11) << c->objectName().toStdString();
        EXPECT_EQ(QFontInfo(f).family(), QString("Liberation Sans")) << c->objectName().toStdString();
    }
    const QFont button = m_form->Button1->Widget()->font();
    EXPECT_EQ(button.pixelSize(), 13);
    EXPECT_EQ(QFontInfo(button).family(), QString("Liberation Sans"));
    EXPECT_FALSE(m_form->Button1->ParentFont());
    EXPECT_EQ(m_form->palette().color(QPalette::Window), QApplication::palette().color(QPalette::Button));
    // QIcon has no equality operator; equal cache keys mean that both icons share the same
    // contents.
    EXPECT_EQ(m_form->windowIcon().cacheKey(), QApplication::windowIcon().cacheKey());

    // In button order, so the index of a hint is the value of its TNavigateBtn. Some end in a
    // blank, which has to be kept.
    const QStringList hints = {"Первая запись",      "Предыдущая запись",    "Следующая запись", "Последняя запись",
                               "Вставить запись",    "Удалить запись ",      "Править запись ",  "Сохранить изменения ",
                               "Отменить изменения", "Обновить данные из БД"};
    for (TDBNavigator* nav : {m_form->DBNavigator1, m_form->DBNavigator2}) {
        EXPECT_EQ(nav->Hints(), hints);
        EXPECT_TRUE(nav->ShowHint());
        EXPECT_FALSE(nav->ParentShowHint());
        for (int i = 0; i < TDBNavigator::ButtonCount; ++i) {
            EXPECT_EQ(nav->Button(static_cast<TNavigateBtn>(i))->toolTip(), hints[i]) << i;
        }
    }
}

TEST_F(MainWindowTest, FocusOrderAndInitialChoice)
{
    // The radio group's chosen item without its handler: the table is still the initial one.
    EXPECT_EQ(m_form->RG2->ItemIndex(), 0);
    EXPECT_TRUE(m_form->RG2->Button(0)->isChecked());
    EXPECT_EQ(m_form->IBTable1->TableName(), QString("TOVARY"));

    // DBGrid1, DBNavigator1, DBGrid2, RG2, Button1, DBNavigator2: each control's tab stops come
    // right after the previous control's last one.
    const QList<TControl*> order = {m_form->DBGrid1, m_form->DBNavigator1, m_form->DBGrid2,
                                    m_form->RG2,     m_form->Button1,      m_form->DBNavigator2};
    // All tab stops in one flat list, since a control may contribute more than one.
    QList<QWidget*> stops;
    for (TControl* c : order) {
        stops += c->FocusWidgets();
    }
    // Without this a nearly empty list would let the loop below pass with little or nothing
    // checked.
    ASSERT_GE(stops.size(), 4);
    for (int i = 0; i + 1 < stops.size(); ++i) {
        // The very next stop must match, so a stray tab stop between two controls fails as well as
        // a wrong order.
        EXPECT_EQ(NextTabStop(stops[i]), stops[i + 1]) << i;
    }
    EXPECT_EQ(m_form->Label1->Widget()->focusPolicy(), Qt::NoFocus);
}

} // namespace
