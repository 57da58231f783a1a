// How many times the window waits for the store's server, counted by a slow link (10 ms each way,
// as a shop on a VPN) between the window and a private server: the start until the grids show
// rows, and presses of the button. Every round trip is time the clerk waits on such a link; the
// counts are the link's, never a timing.
#include <QAbstractButton>
#include <QApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "tests/e2e/helpers/ReliabilitySupport.h"
#include "tests/e2e/helpers/WindowSupport.h"
#include "tests/support/BoxWatcher.h"
#include "tests/support/DeliveryBatch.h"
#include "tests/support/SlowLink.h"
#include "ui/Unit1.h"

namespace {

class WindowRoundTrips : public ::testing::Test {
protected:
    WindowRoundTrips()
        : link(store.server.Port(), std::chrono::milliseconds(10)),
          m_driveC("SKLAD_DRIVE_C",
                   QStringLiteral("127.0.0.1/%1:%2").arg(link.Port()).arg(store.store.DriveC()).toLocal8Bit())
    {
    }
    void TearDown() override { form.reset(); }

    // Round trips the step took.
    template <class F>
    long long Counted(F&& step)
    {
        const long long before = link.RoundTrips();
        step();
        return link.RoundTrips() - before;
    }
    void Press() { static_cast<QAbstractButton*>(form->Button1->Widget())->click(); }
    void EditDelivery(int kodpostavsc, const QString& kolic)
    {
        const int row = windowtest::RowOf(form->DBGrid1, {"1", QString::number(kodpostavsc)});
        ASSERT_GE(row, 0);
        windowtest::TypeAndPost(form->DBGrid1, form->DBNavigator1, row, "KOLIC", kolic);
    }

    reltest::ServedStore store;
    fbtest::SlowLink link;
    fbtest::BoxWatcher boxes;
    std::unique_ptr<TForm1> form;

private:
    fbtest::ScopedEnv m_driveC;
};

// The start, a press of one edited row, and the press after it, each within its count; what the
// presses wrote is on the server, read past the link.
TEST_F(WindowRoundTrips, TheStartAndAPressOfOneRowWaitForFewRoundTrips)
{
    const long long start = Counted([&] { form = windowtest::ShowWindow(); });
    EXPECT_LE(start, 12) << "the start";
    ASSERT_GT(form->IBQuery1->RecordCount(), 0);
    ASSERT_GT(form->IBTable1->RecordCount(), 0);

    long long edit = Counted([&] { EditDelivery(101, "4321"); });
    EXPECT_EQ(edit, 0) << "an edit is cached";
    // The first press asks once whether a trigger may change the deliveries' rows.
    const long long first = Counted([&] { Press(); });
    EXPECT_LE(first, 10) << "the first press of one row";

    edit = Counted([&] { EditDelivery(101, "4322"); });
    EXPECT_EQ(edit, 0);
    const long long second = Counted([&] { Press(); });
    EXPECT_LE(second, 9) << "a later press of one row";
    std::printf("round trips: start %lld, first press %lld, second press %lld\n", start, first, second);

    EXPECT_TRUE(boxes.Take().isEmpty());
    EXPECT_FALSE(form->IBQuery1->UpdatesPending());
    auto raw = store.Connect();
    EXPECT_EQ(raw->Scalar("select KOLIC from PRODUCTION where KODTOV = 1 and KODPOSTAVSC = 101").toString(), "4322");
}

// A hundred edited deliveries, every demo row modified and new ones inserted, go to the server in
// blocks of many rows, not one round trip a row.
TEST_F(WindowRoundTrips, APressOfAHundredRowsWaitsForFewRoundTrips)
{
    form = windowtest::ShowWindow();
    TIBCustomDataSet* q = form->IBQuery1;
    while (q->CanFetchMore()) {
        q->FetchMore();
    }
    const int modified = q->RecordCount();
    ASSERT_GT(modified, 0);
    ASSERT_LE(modified, 100);
    const long long edit = Counted([&] {
        q->First();
        for (int i = 0; i < modified; ++i, q->Next()) {
            q->Edit();
            q->FieldByName("KOLIC")->SetValue(7000 + i);
            q->Post();
        }
        fbtest::AppendDeliveries(*q, 100 - modified, 900);
    });
    EXPECT_EQ(edit, 0) << "edits are cached";
    ASSERT_EQ(q->PendingCount(), 100);
    const long long press = Counted([&] { Press(); });
    std::printf("round trips: a press of 100 rows %lld\n", press);
    EXPECT_LE(press, 14);

    EXPECT_TRUE(boxes.Take().isEmpty());
    EXPECT_FALSE(q->UpdatesPending());
    auto raw = store.Connect();
    EXPECT_EQ(raw->Scalar("select count(*) from PRODUCTION where KODPOSTAVSC = 900").toInt(), 100 - modified);
    EXPECT_EQ(raw->Scalar("select count(*) from PRODUCTION where KOLIC >= 7000").toInt(), modified);
}

} // namespace
