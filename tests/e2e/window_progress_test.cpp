// Long work through the real main window: Ctrl+End on a million deliveries shows a wait cursor
// and, soon, a box with the count read; stopping it keeps the rows read so far, and the grid goes
// on working with them. Nothing here waits for a time: the box is answered when it appears.
#include <QApplication>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

#include "platform/gui/GridView.h"
#include "tests/support/FbTestSupport.h"
#include "ui/Unit1.h"

namespace {

constexpr int kGenerated = 1000000;

// Watches for the progress box and, when asked, stops the work from it.
class ProgressWatcher {
public:
    explicit ProgressWatcher(bool stop) : m_stop(stop)
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) {
                return;
            }
            seen = true;
            label = box->labelText();
            waitCursor = QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
            if (m_stop && !stopped) {
                if (auto* button = box->findChild<QPushButton*>()) {
                    stopped = true;
                    QTest::mouseClick(button, Qt::LeftButton);
                }
            }
        });
        m_timer.start(5);
    }

    bool seen = false;
    bool stopped = false;
    bool waitCursor = false;
    QString label;

private:
    bool m_stop;
    QTimer m_timer;
};

TEST(WindowProgress, CtrlEndOnAMillionRowsShowsProgressAndStopsKeepingTheRowsRead)
{
    fbtest::StoreDatabase store(true);
    int total = 0;
    {
        fbtest::RawConnection raw(store.Path());
        raw.Execute("execute block as declare i int = 0; begin while (i < 1000000) do begin "
                    "insert into PRODUCTION (KODTOV, KODPOSTAVSC, KOLIC, DATPOST, SROKREAL) "
                    "values (mod(:i, 30000), 1000000 + :i / 30000, :i, date '2024-01-01', 30); "
                    "i = i + 1; end end");
        total = raw.Scalar("select count(*) from PRODUCTION").toInt();
    }
    ASSERT_GT(total, kGenerated);

    auto form = std::make_unique<TForm1>();
    form->Show();
    QApplication::processEvents();
    TIBCustomDataSet* ds = form->IBQuery1;
    GridView* view = form->DBGrid1->View();
    view->setFocus();

    {
        ProgressWatcher watcher(true);
        QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier);
        ASSERT_TRUE(watcher.seen) << "no progress box while reading to the last row";
        EXPECT_TRUE(watcher.stopped);
        EXPECT_TRUE(watcher.waitCursor) << "no wait cursor while the box was up";
        EXPECT_TRUE(watcher.label.contains(QStringLiteral("прочитано"))) << watcher.label.toStdString();
    }
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the wait cursor outlived the work";
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the box outlived the work";

    // The rows read so far stay, and the last of them is current in the grid (which may read a
    // chunk more on its own, as ever when its last row comes into sight).
    const int current = ds->CurrentRow();
    EXPECT_GT(current, 1000);
    EXPECT_LT(current + 1, total);
    EXPECT_GE(ds->RecordCount(), current + 1);
    EXPECT_TRUE(ds->CanFetchMore());
    EXPECT_EQ(view->model()->rowCount(), ds->RecordCount());
    EXPECT_EQ(view->currentIndex().row(), current);

    // The grid goes on: up a row, to the first, and edits there as ever.
    QTest::keyClick(view, Qt::Key_Up);
    EXPECT_EQ(ds->CurrentRow(), current - 1);
    QTest::keyClick(view, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(ds->CurrentRow(), 0);
    ds->Edit();
    ds->FieldByName("KOLIC")->SetText("7");
    ds->Post();
    EXPECT_EQ(ds->PendingCount(), 1);

    // Not stopped, the read goes to the end.
    {
        ProgressWatcher watcher(false);
        QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier);
        EXPECT_TRUE(watcher.seen);
    }
    EXPECT_EQ(ds->RecordCount(), total);
    EXPECT_EQ(ds->CurrentRow(), total - 1);
    EXPECT_FALSE(ds->CanFetchMore());
    form.reset();
}

} // namespace
