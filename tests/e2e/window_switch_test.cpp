// The table switch of the real main window, driven by mouse clicks on its radio buttons: each
// pick reads the chosen table afresh from the server, in the one connection and transaction that
// stay open throughout; pending goods edits are dropped unwritten and unasked; the grid shows the
// columns the server has now; a table that cannot be opened stays closed until the next switch.
#include <QApplication>
#include <QLineEdit>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

#include "platform/gui/GridView.h"
#include "tests/e2e/helpers/ReliabilitySupport.h"
#include "tests/support/BoxWatcher.h"
#include "tests/support/LogWatch.h"
#include "tests/e2e/helpers/WindowSupport.h"
#include "ui/Unit1.h"

namespace {

using windowtest::Headers;

const QString kNotSaved = QStringLiteral("Изменения не сохранены");
const QStringList kGoodsColumns = {"KODTOV", "TOVAR", "CENA"};

// Whether a grid shows a row whose first column reads key.
bool ShowsKey(TDBGrid* grid, const QString& key)
{
    return windowtest::RowOf(grid, {key}) >= 0;
}

class WindowSwitch : public ::testing::Test {
protected:
    void SetUp() override
    {
        form = windowtest::ShowWindow();
        transactionId = OurTransactionId();
    }
    void TearDown() override { form.reset(); }

    void Pick(int item) { windowtest::Pick(*form, item); }

    QString OurTransactionId()
    {
        return fbtest::Query(*form->IBDatabase1, *form->IBTransaction1, "select current_transaction from rdb$database")
            .value(0)
            .value(0)
            .toString();
    }

    // The connection open and the very transaction it started with still running.
    void ExpectSameConnectionAndTransaction()
    {
        EXPECT_TRUE(form->IBDatabase1->Connected());
        ASSERT_TRUE(form->IBTransaction1->Active());
        EXPECT_EQ(OurTransactionId(), transactionId);
    }

    QStringList ServerColumns(const QString& table)
    {
        QStringList names;
        for (const QVariantList& row : raw.Query("select trim(RDB$FIELD_NAME) from RDB$RELATION_FIELDS "
                                                 "where RDB$RELATION_NAME = ? order by RDB$FIELD_POSITION",
                                                 {table})) {
            names << row.value(0).toString();
        }
        return names;
    }

    fbtest::StoreDatabase store;
    fbtest::RawConnection raw{store.Path()};
    fbtest::BoxWatcher boxes;
    std::unique_ptr<TForm1> form;
    QString transactionId;
};

TEST_F(WindowSwitch, EachPickShowsTheChosenTableAsTheServerHasItNow)
{
    EXPECT_EQ(form->RG2->ItemIndex(), 0);
    EXPECT_TRUE(form->RG2->Button(0)->isChecked());
    EXPECT_EQ(form->IBTable1->TableName(), QString("TOVARY"));
    EXPECT_EQ(Headers(form->DBGrid2), kGoodsColumns);
    EXPECT_EQ(form->DBGrid2->View()->model()->rowCount(), 32);

    raw.Execute("insert into POSTAVSC (KODPOSTAVSC, NAZVANIE) values (901, 'Новый поставщик')");
    Pick(1);
    EXPECT_EQ(form->IBTable1->TableName(), QString("POSTAVSC"));
    EXPECT_TRUE(form->IBTable1->Active());
    EXPECT_EQ(Headers(form->DBGrid2), ServerColumns("POSTAVSC"));
    EXPECT_EQ(Headers(form->DBGrid2), QStringList({"KODPOSTAVSC", "NAZVANIE", "INN", "TELEFON", "ADRES"}));
    EXPECT_TRUE(ShowsKey(form->DBGrid2, "901"));
    EXPECT_EQ(form->DBGrid2->View()->model()->rowCount(), raw.Scalar("select count(*) from POSTAVSC").toInt());
    ExpectSameConnectionAndTransaction();

    // Committed by another client while the suppliers were shown.
    raw.Execute("insert into TOVARY (KODTOV, TOVAR, CENA) values (100, 'Новый товар', 1)");
    Pick(0);
    EXPECT_EQ(form->IBTable1->TableName(), QString("TOVARY"));
    EXPECT_EQ(Headers(form->DBGrid2), kGoodsColumns);
    EXPECT_TRUE(ShowsKey(form->DBGrid2, "100"));
    EXPECT_EQ(form->DBGrid2->View()->model()->rowCount(), 33);
    ExpectSameConnectionAndTransaction();
    EXPECT_TRUE(boxes.Take().isEmpty());
}

// The handler as the radio group runs it, with no item chosen: on either table, the table stays
// the one it was and is read again.
TEST_F(WindowSwitch, NoItemChosenKeepsTheTableAndReadsItAgain)
{
    struct Case {
        int item;
        QString table;
        QString insert;
        QString key;
    };
    const Case cases[] = {
        {0, "TOVARY", "insert into TOVARY (KODTOV, TOVAR, CENA) values (110, 'Товар', 2)", "110"},
        {1, "POSTAVSC", "insert into POSTAVSC (KODPOSTAVSC, NAZVANIE) values (910, 'Поставщик')", "910"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table.toStdString());
        if (form->RG2->ItemIndex() != c.item) {
            Pick(c.item);
        }
        raw.Execute(c.insert);
        ASSERT_FALSE(ShowsKey(form->DBGrid2, c.key));
        form->RG2->SetItemIndex(-1);
        form->RG2Click(form->RG2);
        EXPECT_EQ(form->IBTable1->TableName(), c.table);
        EXPECT_TRUE(form->IBTable1->Active());
        EXPECT_TRUE(ShowsKey(form->DBGrid2, c.key));
        EXPECT_EQ(form->RG2->ItemIndex(), -1);
        ExpectSameConnectionAndTransaction();
    }
    EXPECT_TRUE(boxes.Take().isEmpty());
}

TEST_F(WindowSwitch, PendingGoodsChangesAreDroppedUnwrittenAndUnasked)
{
    const QList<QVariantList> before = reltest::Contents(raw);
    TIBTable* t = form->IBTable1;
    GridView* view = form->DBGrid2->View();

    // An edit typed into the grid and posted with the navigator, an insertion and a deletion.
    ASSERT_NO_FATAL_FAILURE(windowtest::TypeAndPost(form->DBGrid2, form->DBNavigator2, 0, "TOVAR", "Changed"));
    t->Append();
    t->FieldByName("KODTOV")->SetText("120");
    t->FieldByName("TOVAR")->SetText("Не записывать");
    t->FieldByName("CENA")->SetText("3");
    t->Post();
    t->MoveTo(5);
    t->Delete();
    ASSERT_EQ(t->PendingCount(), 3);

    // And a cell still open in its editor, typed into but not stored.
    view->setCurrentIndex(view->model()->index(2, 1));
    QTest::keyClick(view, Qt::Key_F2);
    ASSERT_NE(view->Editor(), nullptr);
    view->Editor()->selectAll();
    QTest::keyClicks(view->Editor(), "Typed");

    const fbtest::LogWatch log;
    Pick(1);
    EXPECT_TRUE(boxes.Take().isEmpty());
    // The log keeps all four as one event, so that the clerk's work can be entered again.
    const QStringList dropped = log.Blocks(QStringLiteral("Изменения отброшены"));
    ASSERT_EQ(dropped.size(), 1) << log.Added().toStdString();
    for (const char* line : {"набор данных IBTable1 (TOVARY) закрыт", "не записаны на сервер изменения: 4",
                             "TOVARY (IBTable1) изменена строка KODTOV=1: TOVAR \"Хлеб Бородинский\" -> \"Changed\"",
                             "TOVARY (IBTable1) новая строка KODTOV=120: KODTOV 120, TOVAR \"Не записывать\", CENA 3",
                             "TOVARY (IBTable1) удалена строка KODTOV=", "-> \"Typed\""}) {
        EXPECT_TRUE(dropped[0].contains(QString::fromUtf8(line))) << line << "\n" << dropped[0].toStdString();
    }
    EXPECT_FALSE(t->UpdatesPending());
    EXPECT_EQ(t->State(), TDataSetState::dsBrowse);
    EXPECT_EQ(view->Editor(), nullptr);
    EXPECT_EQ(reltest::Contents(raw), before);

    // Back on the goods: the rows as the server has them, and a post finds nothing to write.
    // Nothing was pending as the suppliers were closed: no second event.
    Pick(0);
    EXPECT_FALSE(t->UpdatesPending());
    EXPECT_EQ(t->RecordCount(), 32);
    EXPECT_FALSE(ShowsKey(form->DBGrid2, "120"));
    t->First();
    EXPECT_EQ(t->FieldByName("TOVAR")->AsString().trimmed(), QString("Хлеб Бородинский"));
    QTest::mouseClick(form->Button1->Widget(), Qt::LeftButton);
    EXPECT_TRUE(boxes.Take().isEmpty());
    EXPECT_EQ(reltest::Contents(raw), before);
    EXPECT_EQ(log.Blocks(QStringLiteral("Изменения отброшены")).size(), 1) << log.Added().toStdString();
    ExpectSameConnectionAndTransaction();
}

// The stored definition describes the demo tables; the grid follows the server instead.
TEST_F(WindowSwitch, ShowsExactlyTheColumnsTheServerHasNow)
{
    struct Case {
        const char* table;
        int item;
        const char* alter;
    };
    const Case cases[] = {
        {"POSTAVSC", 1, "alter table POSTAVSC add EMAIL varchar(40), drop TELEFON"},
        {"TOVARY", 0, "alter table TOVARY add EDIZM varchar(10), drop CENA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        raw.Execute(c.alter);
        Pick(1 - c.item);
        Pick(c.item);
        ASSERT_TRUE(form->IBTable1->Active());
        const QStringList server = ServerColumns(c.table);
        EXPECT_EQ(Headers(form->DBGrid2), server);
        EXPECT_FALSE(server.contains("TELEFON") || server.contains("CENA"));
        EXPECT_EQ(form->DBGrid2->View()->model()->rowCount(),
                  raw.Scalar(QString("select count(*) from %1").arg(c.table)).toInt());
    }
    EXPECT_TRUE(boxes.Take().isEmpty());
}

TEST_F(WindowSwitch, ATableThatFailsToOpenStaysClosedUntilTheNextSwitch)
{
    raw.Execute("drop table POSTAVSC");
    const fbtest::LogWatch log;
    Pick(1);
    const QStringList texts = boxes.Take();
    ASSERT_EQ(texts.size(), 1) << texts.join(" || ").toStdString();
    EXPECT_NE(texts[0], kNotSaved);
    // the cause in the user's words, the engine's own in the log
    EXPECT_TRUE(texts[0].contains("нет таблицы POSTAVSC")) << texts[0].toStdString();
    EXPECT_FALSE(texts[0].contains("::") || texts[0].contains(" | ") || texts[0].contains("Table unknown"))
        << texts[0].toStdString();
    const QString logged = log.Added();
    EXPECT_TRUE(logged.contains("Table unknown\n    POSTAVSC\n")) << logged.toStdString();
    EXPECT_TRUE(logged.contains("SQLSTATE 42S02")) << logged.toStdString();
    EXPECT_FALSE(form->IBTable1->Active());
    EXPECT_EQ(form->DBGrid2->View()->model()->rowCount(), 0);
    EXPECT_EQ(form->DBGrid2->View()->model()->columnCount(), 0);
    EXPECT_EQ(form->RG2->ItemIndex(), 1);
    EXPECT_TRUE(form->RG2->Button(1)->isChecked());
    EXPECT_EQ(form->IBTable1->TableName(), QString("POSTAVSC"));
    ExpectSameConnectionAndTransaction();

    raw.Execute("create table POSTAVSC (KODPOSTAVSC integer not null primary key, NAZVANIE varchar(60) not null)");
    raw.Execute("insert into POSTAVSC (KODPOSTAVSC, NAZVANIE) values (920, 'Снова здесь')");
    Pick(0);
    Pick(1);
    EXPECT_TRUE(boxes.Take().isEmpty());
    ASSERT_TRUE(form->IBTable1->Active());
    EXPECT_EQ(Headers(form->DBGrid2), QStringList({"KODPOSTAVSC", "NAZVANIE"}));
    EXPECT_TRUE(ShowsKey(form->DBGrid2, "920"));
    ExpectSameConnectionAndTransaction();
}

} // namespace
