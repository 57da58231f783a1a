// The link to the store's server cut at the commit of a press, through the window: the commit
// passed on and its answer dropped, or dropped itself, by a proxy between the window and a
// private server. The clerk is told what the server holds, found by reading the rows back, and
// the grid agrees with it; each result is read from a second attachment that goes round the proxy.
#include <QAbstractButton>
#include <QApplication>

#include <gtest/gtest.h>

#include <memory>

#include "platform/core/Progress.h"
#include "tests/e2e/helpers/ReliabilitySupport.h"
#include "tests/e2e/helpers/WindowSupport.h"
#include "tests/support/BoxWatcher.h"
#include "tests/support/CutProxy.h"
#include "ui/Unit1.h"

namespace {

using Cut = fbtest::CutProxy::Cut;
using windowtest::RowOf;
using windowtest::TypeAndPost;

const QString kNotSaved = QStringLiteral("Изменения не сохранены");
const QString kMayHaveSaved = QStringLiteral("сервер мог сохранить изменения");

// The window's own progress handler (its busy box) does the work; the link is cut as the commit
// of the press begins.
class CutAtCommit : public reltest::HandlerHook {
public:
    explicit CutAtCommit(fbtest::CutProxy& proxy) : m_proxy(proxy) {}
    void Arm(Cut how, bool refuse) { m_how = how, m_refuse = refuse, m_armed = true; }

    void Begin(progress::Work work, std::size_t total) override
    {
        if (work == progress::Work::Commit && m_armed) {
            m_armed = false;
            m_proxy.CutNext(m_how, m_refuse);
        }
        HandlerHook::Begin(work, total);
    }

private:
    fbtest::CutProxy& m_proxy;
    Cut m_how = Cut::AfterRequest;
    bool m_refuse = false;
    bool m_armed = false;
};

class CommitDoubtWindow : public ::testing::Test {
protected:
    CommitDoubtWindow()
        : proxy(store.server.Port()),
          m_driveC("SKLAD_DRIVE_C",
                   QStringLiteral("127.0.0.1/%1:%2").arg(proxy.Port()).arg(store.store.DriveC()).toLocal8Bit())
    {
    }
    void SetUp() override
    {
        form = windowtest::ShowWindow();
        cutter = std::make_unique<CutAtCommit>(proxy);
        raw = store.Connect();
    }
    void TearDown() override
    {
        cutter.reset();
        form.reset();
    }

    void Press() { static_cast<QAbstractButton*>(form->Button1->Widget())->click(); }
    QString Kolic()
    {
        return raw->Scalar("select KOLIC from PRODUCTION where KODTOV = 1 and KODPOSTAVSC = 101").toString();
    }
    // What the upper grid shows for that delivery's quantity.
    QString Shown()
    {
        QAbstractItemModel* m = form->DBGrid1->View()->model();
        return m->data(m->index(RowOf(form->DBGrid1, {"1", "101"}), 2)).toString();
    }
    void EditDelivery(const QString& kolic)
    {
        const int row = RowOf(form->DBGrid1, {"1", "101"});
        ASSERT_GE(row, 0);
        TypeAndPost(form->DBGrid1, form->DBNavigator1, row, "KOLIC", kolic);
    }

    reltest::ServedStore store;
    fbtest::CutProxy proxy;
    fbtest::BoxWatcher boxes;
    std::unique_ptr<TForm1> form;
    std::unique_ptr<CutAtCommit> cutter;
    std::unique_ptr<fbtest::RawConnection> raw;

private:
    fbtest::ScopedEnv m_driveC;
};

// The commit reached the server, its answer did not come back: read back at once, the press is
// a success with a box that says so, and nothing is left pending.
TEST_F(CommitDoubtWindow, ACommitThatReachedTheServerIsToldSaved)
{
    const QString before = Kolic();
    EditDelivery("4321");
    cutter->Arm(Cut::AfterRequest, false);
    Press();
    const QStringList texts = boxes.Take();
    EXPECT_EQ(proxy.Cuts(), 1);
    ASSERT_EQ(texts.size(), 1) << texts.join(" || ").toStdString();
    EXPECT_TRUE(texts[0].contains("изменения сохранены")) << texts[0].toStdString();
    EXPECT_NE(before, "4321");
    EXPECT_EQ(Kolic(), "4321");
    EXPECT_FALSE(form->IBQuery1->UpdatesPending());
    EXPECT_EQ(Shown(), "4321");
    // and the next post goes on as usual
    EditDelivery("4322");
    Press();
    EXPECT_TRUE(boxes.Take().isEmpty());
    EXPECT_EQ(Kolic(), "4322");
}

// The commit never reached it: read back at once, the usual failure, and the box after it says
// what the rows showed.
TEST_F(CommitDoubtWindow, ACommitThatNeverReachedTheServerIsToldNotSaved)
{
    const QString before = Kolic();
    EditDelivery("4321");
    cutter->Arm(Cut::BeforeRequest, false);
    Press();
    const QStringList texts = boxes.Take();
    EXPECT_EQ(proxy.Cuts(), 1);
    ASSERT_EQ(texts.size(), 2) << texts.join(" || ").toStdString();
    EXPECT_EQ(texts[0], kNotSaved);
    EXPECT_TRUE(texts[1].contains("изменения не сохранены")) << texts[1].toStdString();
    EXPECT_EQ(Kolic(), before);
    EXPECT_FALSE(form->IBQuery1->UpdatesPending());
    EXPECT_EQ(Shown(), before);
}

// The commit reached the server, and the server could not be reached again at once: the clerk
// is told that it may have saved the changes, and the edit stays in the grid; another user then
// changes the row, and the next action that reaches the server (the table switch) reads it back
// and tells that it was changed since: the grid shows the server's value.
TEST_F(CommitDoubtWindow, ARowChangedSinceByAnotherUserIsToldAndShownAsTheServerHoldsIt)
{
    EditDelivery("4321");
    cutter->Arm(Cut::AfterRequest, true);
    Press();
    QStringList texts = boxes.Take();
    EXPECT_EQ(proxy.Cuts(), 1);
    ASSERT_GE(texts.size(), 2) << texts.join(" || ").toStdString();
    EXPECT_EQ(texts[0], kNotSaved);
    EXPECT_TRUE(texts.join("\n").contains(kMayHaveSaved)) << texts.join(" || ").toStdString();
    EXPECT_TRUE(form->IBQuery1->UpdatesPending()) << "the edit is kept";
    EXPECT_EQ(Shown(), "4321");
    EXPECT_EQ(Kolic(), "4321") << "the server carried the commit out";

    raw->Execute("update PRODUCTION set KOLIC = 99 where KODTOV = 1 and KODPOSTAVSC = 101");
    proxy.SetRefusing(false);
    windowtest::Pick(*form, 1);
    texts = boxes.Take();
    ASSERT_EQ(texts.size(), 1) << texts.join(" || ").toStdString();
    EXPECT_TRUE(texts[0].contains("изменил другой пользователь")) << texts[0].toStdString();
    EXPECT_TRUE(texts[0].contains("KODPOSTAVSC=101")) << texts[0].toStdString();
    EXPECT_FALSE(form->IBQuery1->UpdatesPending());
    EXPECT_EQ(Shown(), "99");
    EXPECT_EQ(Kolic(), "99");
    EXPECT_TRUE(form->IBTable1->Active());
}

} // namespace
