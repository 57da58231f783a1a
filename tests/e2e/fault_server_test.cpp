// The main window against a private server that is killed (SIGKILL) at the worst moments: during
// a post, before its first statement, between the two datasets and just before the commit, and
// while the user browses. Whatever the moment, nothing of the attempt is on the server after a
// restart, the user is told "Изменения не сохранены", every later action that needs the server
// ends in a clear error from the default handling, and nothing crashes or hangs.
#include <QRadioButton>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "platform/gui/ClassRegistry.h"
#include "platform/gui/GridView.h"
#include "tests/e2e/helpers/ReliabilitySupport.h"
#include "tests/support/BoxWatcher.h"
#include "ui/Unit1.h"

namespace {

const QString kNotSaved = QStringLiteral("Изменения не сохранены");

// Points inside one apply where a test may act, e.g. kill the server.
struct ApplyHooks {
    std::function<void()> queryBefore; // before the first statement
    std::function<void()> queryAfter;  // the deliveries written, the goods not yet
    std::function<void()> tableAfter;  // every statement run, the commit not yet
};
ApplyHooks g_hooks;

void Call(const std::function<void()>& f)
{
    if (f) {
        f();
    }
}

// The window's own datasets with the hooks around their part of the apply. The reader creates
// them in place of the plain classes (they keep the class names the definition uses).
class HookedQuery : public TIBQuery {
public:
    using TIBQuery::TIBQuery;
    void ApplyCachedChanges() override
    {
        Call(g_hooks.queryBefore);
        TIBQuery::ApplyCachedChanges();
        Call(g_hooks.queryAfter);
    }
};

class HookedTable : public TIBTable {
public:
    using TIBTable::TIBTable;
    void ApplyCachedChanges() override
    {
        TIBTable::ApplyCachedChanges();
        Call(g_hooks.tableAfter);
    }
};

void RegisterHookedDataSets()
{
    RegisterStandardClasses();
    ClassRegistry::Register(QStringLiteral("TIBQuery"),
                            [](QObject* owner) -> TComponent* { return new HookedQuery(owner); });
    ClassRegistry::Register(QStringLiteral("TIBTable"),
                            [](QObject* owner) -> TComponent* { return new HookedTable(owner); });
}

// A failure caused by the lost server: the connection broke, or the server does not answer when
// the window attaches again; not a blank or generic text.
::testing::AssertionResult IsConnectionLoss(const QString& text)
{
    // said in the user's words, without the engine's chain of messages or our operation names
    const bool told = text.contains(QStringLiteral("Связь с сервером базы данных прервалась")) ||
        text.contains(QStringLiteral("не отвечает"));
    if (told && !text.contains(" | ") && !text.contains("::")) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "not a clear connection error: \"" << text.toStdString() << "\"";
}

class FaultServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { RegisterHookedDataSets(); }

    void SetUp() override { g_hooks = {}; }
    void TearDown() override
    {
        g_hooks = {};
        form.reset(); // with the connection dead: must neither throw nor hang
    }

    void OpenWindow()
    {
        form = std::make_unique<TForm1>();
        form->Show();
        ASSERT_NE(dynamic_cast<HookedQuery*>(form->IBQuery1), nullptr);
        ASSERT_NE(dynamic_cast<HookedTable*>(form->IBTable1), nullptr);
    }

    reltest::ServedStore store;
    fbtest::BoxWatcher boxes;
    std::unique_ptr<TForm1> form;
};

struct KillPoint {
    const char* name;
    std::function<void()> ApplyHooks::*hook;
};

class FaultDuringApply : public FaultServer, public ::testing::WithParamInterface<KillPoint> {};

TEST_P(FaultDuringApply, NothingOfTheAttemptIsDurableAndTheUserIsTold)
{
    OpenWindow();
    QList<QVariantList> before;
    {
        auto raw = store.Connect();
        before = reltest::Contents(*raw);
    }

    // Cached changes in both grids: a modified and an inserted delivery, a modified and an
    // inserted goods row.
    TIBQuery* q = form->IBQuery1;
    q->First();
    const QString kolicAsRead = q->FieldByName("KOLIC")->AsString();
    reltest::ChangeFirst(q, "KOLIC", "777");
    q->Append();
    q->FieldByName("KODTOV")->SetText("901");
    q->FieldByName("KODPOSTAVSC")->SetText("902");
    q->FieldByName("KOLIC")->SetText("5");
    q->Post();
    TIBTable* t = form->IBTable1;
    reltest::ChangeFirst(t, "CENA", "12345,5");
    t->Append();
    t->FieldByName("KODTOV")->SetText("903");
    t->FieldByName("TOVAR")->SetText("Не должен остаться");
    t->FieldByName("CENA")->SetText("1");
    t->Post();

    g_hooks.*(GetParam().hook) = [this] { store.server.Kill(); };
    static_cast<QAbstractButton*>(form->Button1->Widget())->click();

    // The failure message, then the default handling's report of the reopening that failed.
    const QStringList texts = boxes.Take();
    ASSERT_EQ(texts.size(), 2) << texts.join(" || ").toStdString();
    EXPECT_EQ(texts[0], kNotSaved);
    EXPECT_TRUE(IsConnectionLoss(texts[1]));
    EXPECT_FALSE(q->UpdatesPending());
    EXPECT_FALSE(t->UpdatesPending());
    q->First();
    EXPECT_EQ(q->FieldByName("KOLIC")->AsString(), kolicAsRead);
    EXPECT_FALSE(t->Active());

    // The next action that needs the server: the table switch.
    form->RG2->Button(1)->click();
    const QStringList next = boxes.Take();
    ASSERT_EQ(next.size(), 1) << next.join(" || ").toStdString();
    EXPECT_TRUE(IsConnectionLoss(next[0]));
    EXPECT_FALSE(t->Active());

    // After a restart, a second client finds the store as it was, and the file sound.
    // (The window's attachment died with the server; validation needs the file to itself.)
    store.server.Start();
    EXPECT_EQ(reltest::Contents(*store.Connect()), before);
    EXPECT_EQ(store.Validate().toStdString(), "");
}

INSTANTIATE_TEST_SUITE_P(KillPoints, FaultDuringApply,
                         ::testing::Values(KillPoint{"BeforeTheFirstStatement", &ApplyHooks::queryBefore},
                                           KillPoint{"BetweenTheDataSets", &ApplyHooks::queryAfter},
                                           KillPoint{"JustBeforeTheCommit", &ApplyHooks::tableAfter}),
                         [](const ::testing::TestParamInfo<KillPoint>& info) { return std::string(info.param.name); });

TEST_F(FaultServer, KilledWhileBrowsingEachActionGivesAClearErrorAndNoCrash)
{
    // Enough deliveries that most of them are still on the server when the window opens.
    {
        auto raw = store.Connect();
        raw->Execute("execute block as declare i int = 0; begin "
                     "while (i < 20000) do begin "
                     "insert into PRODUCTION (KODTOV, KODPOSTAVSC, KOLIC) values (20000 - :i, 5000, :i); "
                     "i = i + 1; end end");
    }
    OpenWindow();
    ASSERT_TRUE(form->IBQuery1->CanFetchMore());
    store.server.Kill();

    // Scrolling the upper grid into rows not fetched yet.
    QTableView* view = form->DBGrid1->View();
    for (int i = 0; i < 100 && boxes.texts.isEmpty(); ++i) {
        view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
        QApplication::processEvents();
    }
    ASSERT_TRUE(reltest::WaitFor([&] { return !boxes.texts.isEmpty(); }));
    QStringList texts = boxes.Take();
    ASSERT_EQ(texts.size(), 1) << texts.join(" || ").toStdString();
    EXPECT_TRUE(IsConnectionLoss(texts[0]));
    // No second report on every further scroll step.
    view->verticalScrollBar()->setValue(0);
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
    QApplication::processEvents();
    EXPECT_TRUE(boxes.Take().isEmpty());

    // Refreshing the goods row, with the navigator.
    form->DBNavigator2->BtnClick(TNavigateBtn::nbRefresh);
    texts = boxes.Take();
    ASSERT_EQ(texts.size(), 1) << texts.join(" || ").toStdString();
    EXPECT_TRUE(IsConnectionLoss(texts[0]));

    // Switching the table: it stays closed, the grid empty.
    form->RG2->Button(1)->click();
    texts = boxes.Take();
    ASSERT_EQ(texts.size(), 1) << texts.join(" || ").toStdString();
    EXPECT_TRUE(IsConnectionLoss(texts[0]));
    EXPECT_FALSE(form->IBTable1->Active());
    EXPECT_EQ(form->DBGrid2->View()->model()->rowCount(), 0);

    // The rows already read are still there to look at and edit.
    TIBQuery* q = form->IBQuery1;
    const int held = q->RecordCount();
    EXPECT_GE(held, 1000);
    reltest::ChangeFirst(q, "KOLIC", "1");
    EXPECT_TRUE(q->UpdatesPending());
}

// After the server is lost, fetching further must keep failing: the client library answers a
// later fetch on the dead connection with "no more rows", and a dataset that believes it takes
// the rows read so far for the whole table, so that Last lands on a row that is not the last and
// the user is never told. The cursor keeps its failure, and every later fetch throws it again.
TEST_F(FaultServer, AfterTheServerIsLostFetchingNeverEndsAsIfTheTableWereComplete)
{
    {
        auto raw = store.Connect();
        raw->Execute("execute block as declare i int = 0; begin "
                     "while (i < 20000) do begin "
                     "insert into PRODUCTION (KODTOV, KODPOSTAVSC, KOLIC) values (20000 - :i, 5000, :i); "
                     "i = i + 1; end end");
    }
    OpenWindow();
    TIBQuery* q = form->IBQuery1;
    store.server.Kill();
    int failures = 0;
    for (int i = 0; i < 30 && q->CanFetchMore(); ++i) {
        try {
            q->FetchMore();
        } catch (const std::exception&) {
            ++failures;
        }
    }
    EXPECT_GE(failures, 1);
    EXPECT_TRUE(q->CanFetchMore()) << "the dataset took " << q->RecordCount() << " rows for the whole table";
    EXPECT_THROW(q->Last(), std::exception);
}

} // namespace
