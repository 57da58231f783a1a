// The posting of the real main window, with "Обновить на сервере" pressed by the mouse: what one
// press writes and re-reads, and, when the server refuses anything, that the user is told once,
// both grids lose their edits and nothing of the attempt ever reaches the server. Every result is
// looked at from a second attachment.
#include <QApplication>
#include <QLineEdit>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/db/fb/DatabaseError.h"
#include "platform/core/Progress.h"
#include "platform/gui/GridView.h"
#include "tests/e2e/helpers/ReliabilitySupport.h"
#include "tests/support/BoxWatcher.h"
#include "tests/support/LogWatch.h"
#include "tests/e2e/helpers/WindowSupport.h"
#include "ui/Unit1.h"

namespace {

using windowtest::Headers;
using windowtest::RowOf;
using windowtest::TypeAndPost;

const QString kNotSaved = QStringLiteral("Изменения не сохранены");

QString Cell(TDBGrid* grid, int row, const QString& field)
{
    TIBCustomDataSet* ds = grid->DataSource()->DataSet();
    QAbstractItemModel* m = grid->View()->model();
    return m->data(m->index(row, ds->FieldByName(field)->Index())).toString().trimmed();
}

// Drives the window as the user does and keeps the boxes it shows.
class WindowDriver {
public:
    void Open() { form = windowtest::ShowWindow(); }

    void Press() { QTest::mouseClick(form->Button1->Widget(), Qt::LeftButton); }

    void Pick(int item) { windowtest::Pick(*form, item); }

    // A new row through the navigator's insert button, its values set and posted.
    void InsertAndPost(TDBNavigator* nav, const QList<QPair<QString, QString>>& values)
    {
        QTest::mouseClick(nav->Button(TNavigateBtn::nbInsert), Qt::LeftButton);
        TIBCustomDataSet* ds = nav->DataSource()->DataSet();
        ASSERT_EQ(ds->State(), TDataSetState::dsInsert);
        for (const auto& [field, text] : values) {
            ds->FieldByName(field)->SetText(text);
        }
        QTest::mouseClick(nav->Button(TNavigateBtn::nbPost), Qt::LeftButton);
        ASSERT_EQ(ds->State(), TDataSetState::dsBrowse);
    }

    void NewDelivery(const QString& kodtov, const QString& kodpostavsc, const QString& kolic)
    {
        InsertAndPost(form->DBNavigator1, {{"KODTOV", kodtov}, {"KODPOSTAVSC", kodpostavsc}, {"KOLIC", kolic}});
    }
    void NewGoods(const QString& kodtov, const QString& tovar)
    {
        InsertAndPost(form->DBNavigator2, {{"KODTOV", kodtov}, {"TOVAR", tovar}, {"CENA", "1"}});
    }

    fbtest::BoxWatcher boxes;
    std::unique_ptr<TForm1> form;
};

// The password the window's connection is given; the embedded engine takes any, and a text
// this odd is found in the log only if the password itself was written there.
const char kPassword[] = "Zq7-pochti-sekret-41";

class WindowPost : public ::testing::Test, public WindowDriver {
protected:
    void SetUp() override { Open(); }
    void TearDown() override { form.reset(); }

    fbtest::ScopedEnv password{"ISC_PASSWORD", kPassword};

    fbtest::StoreDatabase store;
    fbtest::RawConnection raw{store.Path()};
};

TEST_F(WindowPost, NothingPendingReReadsTheLowerGridOnly)
{
    raw.Execute("insert into TOVARY (KODTOV, TOVAR, CENA) values (100, 'Чужой товар', 1)");
    raw.Execute("insert into PRODUCTION (KODTOV, KODPOSTAVSC, KOLIC) values (50, 500, 1)");
    const QList<QVariantList> before = reltest::Contents(raw);
    Press();
    EXPECT_TRUE(boxes.Take().isEmpty());
    EXPECT_EQ(reltest::Contents(raw), before);
    EXPECT_GE(RowOf(form->DBGrid2, {"100"}), 0);
    EXPECT_EQ(RowOf(form->DBGrid1, {"50", "500"}), -1);
    EXPECT_EQ(form->IBQuery1->RecordCount(), raw.Scalar("select count(*) from PRODUCTION").toInt() - 1);
    EXPECT_TRUE(form->IBDatabase1->Connected());
    EXPECT_TRUE(form->IBTransaction1->Active());
}

// Edits in one grid, the other or both: one press writes them all and re-reads the goods; a
// second press right after writes nothing and says nothing.
TEST_F(WindowPost, OnePressWritesEveryPendingChangeAndReopensTheTable)
{
    struct Case {
        const char* name;
        bool deliveries;
        bool goods;
    };
    const Case cases[] = {{"deliveries only", true, false}, {"goods only", false, true}, {"both", true, true}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        const QString code = QString::number(200 + n);
        if (c.deliveries) {
            TypeAndPost(form->DBGrid1, form->DBNavigator1, RowOf(form->DBGrid1, {"1", "101"}), "KOLIC", code);
            NewDelivery(code, "700", "5");
        }
        if (c.goods) {
            NewGoods(code, "Goods " + code);
        }
        // Committed by another client before the press: the reopened table shows it.
        const QString other = QString::number(300 + n);
        raw.Execute("insert into TOVARY (KODTOV, TOVAR, CENA) values (?, 'Чужой', 1)", {other});

        const QString kolicBefore =
            raw.Scalar("select KOLIC from PRODUCTION where KODTOV = 1 and KODPOSTAVSC = 101").toString();
        Press();
        EXPECT_TRUE(boxes.Take().isEmpty());
        EXPECT_FALSE(form->IBQuery1->UpdatesPending());
        EXPECT_FALSE(form->IBTable1->UpdatesPending());
        EXPECT_TRUE(form->IBTable1->Active());
        EXPECT_GE(RowOf(form->DBGrid2, {other}), 0);
        EXPECT_EQ(raw.Scalar("select count(*) from PRODUCTION where KODTOV = ? and KODPOSTAVSC = 700", {code}).toInt(),
                  c.deliveries ? 1 : 0);
        EXPECT_EQ(raw.Scalar("select KOLIC from PRODUCTION where KODTOV = 1 and KODPOSTAVSC = 101").toString(),
                  c.deliveries ? code : kolicBefore);
        EXPECT_EQ(raw.Scalar("select trim(TOVAR) from TOVARY where KODTOV = ?", {code}).toString(),
                  c.goods ? "Goods " + code : QString());

        const QList<QVariantList> after = reltest::Contents(raw);
        Press();
        EXPECT_TRUE(boxes.Take().isEmpty());
        EXPECT_EQ(reltest::Contents(raw), after);
    }
}

TEST_F(WindowPost, AFailureInTheGoodsUndoesTheWholeAttempt)
{
    const QList<QVariantList> before = reltest::Contents(raw);
    const QString deliveries = "select * from PRODUCTION order by KODTOV, KODPOSTAVSC";
    const QList<QVariantList> deliveriesBefore = raw.Query(deliveries);
    const int readCount = form->IBQuery1->RecordCount();
    // In the upper grid: row 0 (1, 101) edited, row 2 (2, 101) deleted, a new row; then a goods
    // row with a code the server already has, so that the goods fail after the deliveries.
    ASSERT_EQ(RowOf(form->DBGrid1, {"1", "101"}), 0);
    ASSERT_EQ(RowOf(form->DBGrid1, {"2", "101"}), 2);
    TypeAndPost(form->DBGrid1, form->DBNavigator1, 0, "KOLIC", "777");
    form->IBQuery1->MoveTo(2);
    form->IBQuery1->Delete();
    NewDelivery("99", "999", "9");
    NewGoods("1", "Duplicate");
    ASSERT_EQ(form->IBQuery1->PendingCount(), 3);

    const fbtest::LogWatch log;
    Press();
    EXPECT_EQ(boxes.Take(), QStringList({kNotSaved}));
    EXPECT_EQ(reltest::Contents(raw), before);

    // The log tells an administrator why, and holds every discarded change, as read and as
    // edited, so that the clerk's work can be entered again.
    const QString logged = log.Added();
    for (const QString& expected : {
             QString("Изменения не сохранены"),
             QString("violation of PRIMARY or UNIQUE KEY constraint"), // the server's reason
             QString("SQLSTATE 23000"),
             QString("335544665"),
             QString("таблица TOVARY, строка KODTOV=1"), // the row it refused
             QString("не записаны на сервер изменения: 4"),
             QString("PRODUCTION (IBQuery1) изменена строка KODTOV=1, KODPOSTAVSC=101: KOLIC 30 -> 777\n"),
             QString(
                 "PRODUCTION (IBQuery1) удалена строка KODTOV=2, KODPOSTAVSC=101: KODTOV 2, KODPOSTAVSC 101, KOLIC 24"),
             QString(
                 "PRODUCTION (IBQuery1) новая строка KODTOV=99, KODPOSTAVSC=999: KODTOV 99, KODPOSTAVSC 999, KOLIC 9, "
                 "DATPOST NULL, SROKREAL NULL"),
             QString("TOVARY (IBTable1) новая строка KODTOV=1: KODTOV 1, TOVAR \"Duplicate\", CENA 1"),
         }) {
        EXPECT_TRUE(logged.contains(expected)) << expected.toStdString() << "\nnot in:\n" << logged.toStdString();
    }
    // one event of this process and this store: the changes the cancel then drops are told by
    // it, not again by the reopening of the table
    EXPECT_EQ(log.Blocks(kNotSaved).size(), 1) << logged.toStdString();
    EXPECT_TRUE(log.Blocks(QStringLiteral("Изменения отброшены")).isEmpty()) << logged.toStdString();
    EXPECT_TRUE(logged.contains(QString(" pid %1 store ").arg(::getpid()))) << logged.toStdString();
    EXPECT_TRUE(logged.contains(store.Path())) << logged.toStdString();
    // only the user may read it, and the connection's password is nowhere in it
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(Log::Path()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    QFile whole(Log::Path());
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    EXPECT_FALSE(whole.readAll().contains(kPassword));
    EXPECT_FALSE(form->IBQuery1->UpdatesPending());
    EXPECT_FALSE(form->IBTable1->UpdatesPending());
    // The upper grid as read: the edit undone, the deleted row back, the new one gone.
    EXPECT_EQ(form->IBQuery1->RecordCount(), readCount);
    EXPECT_EQ(Cell(form->DBGrid1, 0, "KOLIC"), QString("30"));
    EXPECT_EQ(RowOf(form->DBGrid1, {"2", "101"}), 2);
    EXPECT_EQ(RowOf(form->DBGrid1, {"99", "999"}), -1);
    // The lower grid as the server has it.
    EXPECT_TRUE(form->IBTable1->Active());
    EXPECT_EQ(form->IBTable1->RecordCount(), 32);
    EXPECT_EQ(Cell(form->DBGrid2, RowOf(form->DBGrid2, {"1"}), "TOVAR"), QString("Хлеб Бородинский"));

    // A later successful post carries none of the discarded deliveries along.
    NewGoods("130", "Later");
    Press();
    EXPECT_TRUE(boxes.Take().isEmpty());
    EXPECT_EQ(raw.Scalar("select count(*) from TOVARY where KODTOV = 130").toInt(), 1);
    EXPECT_EQ(raw.Query(deliveries), deliveriesBefore);
}

TEST_F(WindowPost, OnTheSuppliersTheChangesAreWrittenAndTheTableReopenedThere)
{
    Pick(1);
    ASSERT_EQ(form->IBTable1->TableName(), QString("POSTAVSC"));
    const int row = RowOf(form->DBGrid2, {"101"});
    ASSERT_GE(row, 0);
    TypeAndPost(form->DBGrid2, form->DBNavigator2, row, "TELEFON", "+7 000 000-00-00");
    InsertAndPost(form->DBNavigator2, {{"KODPOSTAVSC", "950"}, {"NAZVANIE", "New supplier"}});
    raw.Execute("insert into POSTAVSC (KODPOSTAVSC, NAZVANIE) values (951, 'Чужой')");

    Press();
    EXPECT_TRUE(boxes.Take().isEmpty());
    EXPECT_EQ(raw.Scalar("select TELEFON from POSTAVSC where KODPOSTAVSC = 101").toString(),
              QString("+7 000 000-00-00"));
    EXPECT_EQ(raw.Scalar("select NAZVANIE from POSTAVSC where KODPOSTAVSC = 950").toString(), QString("New supplier"));
    EXPECT_EQ(form->IBTable1->TableName(), QString("POSTAVSC"));
    EXPECT_EQ(form->RG2->ItemIndex(), 1);
    EXPECT_TRUE(form->RG2->Button(1)->isChecked());
    ASSERT_TRUE(form->IBTable1->Active());
    EXPECT_EQ(Headers(form->DBGrid2), QStringList({"KODPOSTAVSC", "NAZVANIE", "INN", "TELEFON", "ADRES"}));
    EXPECT_GE(RowOf(form->DBGrid2, {"951"}), 0);
    EXPECT_FALSE(form->IBTable1->UpdatesPending());
}

TEST_F(WindowPost, AReopeningThatFailsGoesToTheDefaultHandlingAndLeavesTheTableClosed)
{
    // The open table cannot be dropped under the window; a column that cannot be computed makes
    // the next read of it fail all the same.
    Pick(1);
    raw.Execute("alter table POSTAVSC add BROKEN computed by (1 / 0)");
    const fbtest::LogWatch log;
    Press();
    const QStringList texts = boxes.Take();
    ASSERT_EQ(texts.size(), 1) << texts.join(" || ").toStdString();
    EXPECT_NE(texts[0], kNotSaved);
    // the user is told in their words; the engine's own reason is in the log
    EXPECT_TRUE(texts[0].contains("Сервер базы данных отказал")) << texts[0].toStdString();
    EXPECT_FALSE(texts[0].contains("divide by zero") || texts[0].contains("::")) << texts[0].toStdString();
    EXPECT_TRUE(texts[0].contains(Log::Path())) << texts[0].toStdString();
    EXPECT_TRUE(log.Added().contains("divide by zero")) << log.Added().toStdString();
    EXPECT_FALSE(form->IBTable1->Active());
    EXPECT_EQ(form->DBGrid2->View()->model()->rowCount(), 0);
    EXPECT_EQ(form->IBTable1->TableName(), QString("POSTAVSC"));
    EXPECT_TRUE(form->IBTransaction1->Active());
}

// Another client on the same server gets in the way of one row the window edits: the press fails
// at once, the user is told, and nothing of it is on the server.
struct Interference {
    const char* name;
    bool holdOpen;      // the other client's change stays uncommitted during the press
    const char* change; // on delivery (1, 101)
};

class WindowPostServed : public ::testing::TestWithParam<Interference>, public WindowDriver {
protected:
    void SetUp() override { Open(); }
    void TearDown() override { form.reset(); }

    reltest::ServedStore store;
};

TEST_P(WindowPostServed, TheWindowsPostFailsAtOnceAndLeavesNothing)
{
    const Interference& p = GetParam();
    auto other = store.Connect();
    if (p.holdOpen) {
        other->Begin();
    }
    other->Execute(p.change);
    const QList<QVariantList> before = reltest::Contents(*store.Connect());

    ASSERT_EQ(RowOf(form->DBGrid1, {"1", "101"}), 0);
    TypeAndPost(form->DBGrid1, form->DBNavigator1, 0, "KOLIC", "777");
    NewDelivery("98", "998", "8");
    NewGoods("140", "Not to be saved");

    // Should the press wait for the other client's lock, this ends the wait after a while, and
    // the test fails on the flag instead of hanging.
    std::mutex mutex;
    bool released = false;
    std::atomic<bool> done{false};
    auto release = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        if (p.holdOpen && !released) {
            released = true;
            other->Rollback();
        }
    };
    std::thread watchdog([&] {
        for (int i = 0; i < 200 && !done; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!done) {
            release();
        }
    });
    Press();
    done = true;
    watchdog.join();
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_FALSE(released) << "the press waited for the other client's lock";
    }
    release();

    EXPECT_EQ(boxes.Take(), QStringList({kNotSaved}));
    EXPECT_EQ(reltest::Contents(*store.Connect()), before);
    EXPECT_FALSE(form->IBQuery1->UpdatesPending());
    EXPECT_FALSE(form->IBTable1->UpdatesPending());
    EXPECT_EQ(RowOf(form->DBGrid1, {"98", "998"}), -1);
    EXPECT_EQ(RowOf(form->DBGrid2, {"140"}), -1);
    EXPECT_TRUE(form->IBTable1->Active());
}

INSTANTIATE_TEST_SUITE_P(
    OtherClient, WindowPostServed,
    ::testing::Values(Interference{"UncommittedUpdate", true,
                                   "update PRODUCTION set KOLIC = 5 where KODTOV = 1 and KODPOSTAVSC = 101"},
                      Interference{"CommittedDelete", false,
                                   "delete from PRODUCTION where KODTOV = 1 and KODPOSTAVSC = 101"}),
    [](const ::testing::TestParamInfo<Interference>& info) { return std::string(info.param.name); });

} // namespace

namespace {

// Another client commits a change to a row this window has read; the window then edits another
// column of the same row and posts. The post must not write over the other's change: one box,
// nothing of it on the server, and the row shows the other's value; the same edit made again
// then posts, and both changes are on the server. On the embedded store and through a server.
class WindowConflict : public ::testing::TestWithParam<bool>, public WindowDriver {
protected:
    void SetUp() override
    {
        if (GetParam()) {
            served = std::make_unique<reltest::ServedStore>();
            other = served->Connect();
        } else {
            embedded = std::make_unique<fbtest::StoreDatabase>();
            other = std::make_unique<fbtest::RawConnection>(embedded->Path());
        }
    }
    void TearDown() override
    {
        form.reset();
        other.reset();
    }

    std::unique_ptr<reltest::ServedStore> served;
    std::unique_ptr<fbtest::StoreDatabase> embedded;
    std::unique_ptr<fbtest::RawConnection> other;
};

TEST_P(WindowConflict, ADeliveryChangedMeanwhileIsNotWrittenOverAndIsShownAsTheServerHasIt)
{
    Open();
    const QString row = "select KOLIC, SROKREAL from PRODUCTION where KODTOV = 1 and KODPOSTAVSC = 101";
    ASSERT_EQ(RowOf(form->DBGrid1, {"1", "101"}), 0);
    const QString srokreal = other->Query(row).value(0).value(1).toString();
    ASSERT_NE(srokreal, "45");
    other->Execute("update PRODUCTION set KOLIC = 1000 where KODTOV = 1 and KODPOSTAVSC = 101");
    const QList<QVariantList> before = reltest::Contents(*other);

    TypeAndPost(form->DBGrid1, form->DBNavigator1, 0, "SROKREAL", "45");
    Press();
    EXPECT_EQ(boxes.Take(), QStringList({kNotSaved}));
    EXPECT_EQ(reltest::Contents(*other), before) << "the other's value kept, nothing of ours";
    EXPECT_FALSE(form->IBQuery1->UpdatesPending());
    EXPECT_EQ(Cell(form->DBGrid1, 0, "KOLIC"), QString("1000")) << "the row shows what the server holds";
    EXPECT_EQ(Cell(form->DBGrid1, 0, "SROKREAL"), srokreal);

    TypeAndPost(form->DBGrid1, form->DBNavigator1, 0, "SROKREAL", "45");
    Press();
    EXPECT_TRUE(boxes.Take().isEmpty());
    EXPECT_EQ(other->Query(row), QList<QVariantList>({{QString("1000"), QString("45")}}));
}

TEST_P(WindowConflict, AGoodsPriceChangedMeanwhileIsNotWrittenOver)
{
    Open();
    const int row = RowOf(form->DBGrid2, {"1"});
    ASSERT_GE(row, 0);
    TypeAndPost(form->DBGrid2, form->DBNavigator2, row, "TOVAR", "Rye bread");
    other->Execute("update TOVARY set CENA = 118 where KODTOV = 1");
    const QList<QVariantList> before = reltest::Contents(*other);

    Press();
    EXPECT_EQ(boxes.Take(), QStringList({kNotSaved}));
    EXPECT_EQ(reltest::Contents(*other), before);
    const int shown = RowOf(form->DBGrid2, {"1"});
    ASSERT_GE(shown, 0);
    EXPECT_EQ(Cell(form->DBGrid2, shown, "CENA"), QString("118"));

    TypeAndPost(form->DBGrid2, form->DBNavigator2, shown, "TOVAR", "Rye bread");
    Press();
    EXPECT_TRUE(boxes.Take().isEmpty());
    EXPECT_EQ(other->Query("select trim(TOVAR), cast(CENA as integer) from TOVARY where KODTOV = 1"),
              QList<QVariantList>({{QString("Rye bread"), QString("118")}}));
}

// Another client's change not yet committed holds the row: the post fails at once on the lock
// (the transaction does not wait), and once the other has gone back the same edit posts.
TEST_P(WindowConflict, ARowAnotherClientHoldsFailsThePostAtOnce)
{
    Open();
    ASSERT_EQ(RowOf(form->DBGrid1, {"1", "101"}), 0);
    const QList<QVariantList> before = reltest::Contents(*other);
    other->Begin();
    other->Execute("update PRODUCTION set KOLIC = 5 where KODTOV = 1 and KODPOSTAVSC = 101");
    TypeAndPost(form->DBGrid1, form->DBNavigator1, 0, "SROKREAL", "45");
    Press();
    EXPECT_EQ(boxes.Take(), QStringList({kNotSaved}));
    other->Rollback();
    EXPECT_EQ(reltest::Contents(*other), before);

    TypeAndPost(form->DBGrid1, form->DBNavigator1, 0, "SROKREAL", "45");
    Press();
    EXPECT_TRUE(boxes.Take().isEmpty());
    EXPECT_EQ(other->Scalar("select SROKREAL from PRODUCTION where KODTOV = 1 and KODPOSTAVSC = 101").toInt(), 45);
}

// The window's own progress handler, with another till acting at the moment a post has checked
// its rows and is about to write them: at the first such moment it changes a delivery, at the
// second a goods row, each from its own attachment, committed at once.
class TillInTheGap : public reltest::HandlerHook {
public:
    TillInTheGap(fbtest::RawConnection& other, std::vector<QString> changes)
        : m_other(other), m_changes(std::move(changes))
    {
    }

    void Reached(progress::Mark mark) override
    {
        if (mark != progress::Mark::RowsHeld || told.size() >= m_changes.size()) {
            return;
        }
        try {
            m_other.Execute(m_changes[told.size()]);
            told.push_back("committed");
        } catch (const DatabaseError& e) {
            told.push_back(e.SqlState());
        }
    }
    std::vector<std::string> told; // what the other till was told of each change

private:
    fbtest::RawConnection& m_other;
    std::vector<QString> m_changes;
};

// Both grids edited and posted with another till changing each row between the check and the
// write: the rows are held, so the other is refused at once, the post is saved, and the server
// holds exactly what each was told.
TEST_P(WindowConflict, AChangeMadeBetweenTheCheckAndTheWriteIsNeverOverwritten)
{
    Open();
    ASSERT_EQ(RowOf(form->DBGrid1, {"1", "101"}), 0);
    const int goods = RowOf(form->DBGrid2, {"1"});
    ASSERT_GE(goods, 0);
    const QString delivery = "select KOLIC, SROKREAL from PRODUCTION where KODTOV = 1 and KODPOSTAVSC = 101";
    const QString kolic = other->Query(delivery).value(0).value(0).toString();
    const QString goodsRow = "select trim(TOVAR), CENA from TOVARY where KODTOV = 1";
    const QString cena = other->Query(goodsRow).value(0).value(1).toString();
    ASSERT_NE(cena, "118");
    TypeAndPost(form->DBGrid1, form->DBNavigator1, 0, "SROKREAL", "45");
    TypeAndPost(form->DBGrid2, form->DBNavigator2, goods, "TOVAR", "Rye bread");
    {
        TillInTheGap till(*other,
                          {"update PRODUCTION set KOLIC = 1000 where KODTOV = 1 and KODPOSTAVSC = 101",
                           "update TOVARY set CENA = 118 where KODTOV = 1"});
        Press();
        EXPECT_EQ(till.told, (std::vector<std::string>{"40001", "40001"})) << "a row was not held";
    }
    EXPECT_TRUE(boxes.Take().isEmpty());
    EXPECT_EQ(other->Query(delivery), QList<QVariantList>({{kolic, QString("45")}}));
    EXPECT_EQ(other->Query(goodsRow), QList<QVariantList>({{QString("Rye bread"), cena}}));
}

// A table without a key (the suppliers' table as a shop may have made it), two rows alike in every
// column but a memo: renaming the second must never write the first. Either the post fails, or
// exactly the second row is renamed; the first keeps its name and its memo.
TEST_P(WindowConflict, WithoutAKeyAnEditNeverLandsOnAnotherRow)
{
    other->Execute("drop table POSTAVSC");
    other->Execute("create table POSTAVSC (KODPOSTAVSC integer, NAZVANIE varchar(60), PRIM blob sub_type text)");
    other->Execute("insert into POSTAVSC values (7, 'Twin', 'first')");
    other->Execute("insert into POSTAVSC values (7, 'Twin', 'second')");
    Open();
    Pick(1);
    ASSERT_EQ(form->IBTable1->TableName(), QString("POSTAVSC"));
    TIBCustomDataSet* ds = form->IBTable1;
    const int prim = ds->FieldByName("PRIM")->Index();
    int second = -1;
    for (int r = 0; r < ds->RecordCount(); ++r) {
        if (ds->Value(r, prim).toString() == "second") {
            second = r;
        }
    }
    ASSERT_GE(second, 0);
    TypeAndPost(form->DBGrid2, form->DBNavigator2, second, "NAZVANIE", "Renamed");
    Press();
    const QStringList shown = boxes.Take();

    const QString look = "select NAZVANIE, PRIM from POSTAVSC order by PRIM";
    const QList<QVariantList> now = other->Query(look);
    ASSERT_EQ(now.size(), 2);
    EXPECT_EQ(now[0], (QVariantList{QString("Twin"), QString("first")})) << "the first row is as it was";
    if (shown.isEmpty()) {
        EXPECT_EQ(now[1], (QVariantList{QString("Renamed"), QString("second")}));
    } else {
        EXPECT_EQ(shown, QStringList({kNotSaved}));
        EXPECT_EQ(now[1], (QVariantList{QString("Twin"), QString("second")})) << "a failed post leaves nothing";
    }
}

INSTANTIATE_TEST_SUITE_P(Store, WindowConflict, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Served" : "Embedded");
                         });

} // namespace
