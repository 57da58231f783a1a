// A grid on the screen, its query opened over a private server: the grid paints the rows it shows
// while the rest of the first chunk is still being read, and the open returns with the chunk
// full, as an open that paints after it does. Nothing waits for a time: what the open has read is
// looked at from the grid's own paint and from the announcement's signal, both inside Open().
#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/core/Progress.h"
#include "platform/gui/DataSetModel.h"
#include "platform/gui/Fonts.h"
#include "platform/gui/GridView.h"
#include "platform/gui/TDBGrid.h"
#include "platform/gui/TDataSource.h"
#include "tests/db/dataset_fixture.h"
#include "tests/support/FbServer.h"

namespace {

// Counts the paints of a view's viewport that show rows, and what the open had read by the first.
class PaintWatch : public QObject {
public:
    PaintWatch(GridView* view, TIBQuery& query) : m_view(view), m_query(query)
    {
        view->viewport()->installEventFilter(this);
    }
    ~PaintWatch() override { m_view->viewport()->removeEventFilter(this); }

    bool inOpen = false;
    int paintsInOpen = 0;
    int readAtFirstPaint = -1;
    int shownAtFirstPaint = -1;
    int lastVisibleRow = -1;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (watched == m_view->viewport() && e->type() == QEvent::Paint && m_view->model()->rowCount() > 0) {
            if (inOpen) {
                ++paintsInOpen;
            }
            if (readAtFirstPaint < 0) {
                readAtFirstPaint = m_query.RecordCount();
                shownAtFirstPaint = m_view->model()->rowCount();
                lastVisibleRow = m_view->rowAt(m_view->viewport()->height() - 1);
            }
        }
        return false;
    }

private:
    GridView* m_view;
    TIBQuery& m_query;
};

class FirstPaintTest : public dstest::ServedStoreTest {
protected:
    void SetUp() override
    {
        fonts::InstallFontSubstitutes();
        ServedStoreTest::SetUp();
        dstest::InsertNumberedDeliveries(*raw, kRows);
        raw.reset();
        query.SetSQL({QStringLiteral("select * from PRODUCTION order by KODPOSTAVSC")});
        source.SetDataSet(&query);
        form = std::make_unique<QWidget>();
        form->resize(534, 300);
        grid = new TDBGrid(form.get());
        grid->SetLeft(8);
        grid->SetTop(24);
        grid->SetWidth(505);
        grid->SetHeight(201);
        grid->SetDataSource(&source);
        view = grid->View();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        QApplication::processEvents();
    }

    void TearDown() override
    {
        server.Continue();
        form.reset();
        try {
            query.Close();
            tr.Rollback();
            db.Close();
        } catch (const DatabaseError&) {
            // the attachment a test broke
        }
    }

    // What the screen shows of the grid's rows now.
    QImage RowsOnScreen() const
    {
        const QRect rows(view->viewport()->mapTo(form.get(), QPoint(0, 0)), view->viewport()->size());
        return form->screen()->grabWindow(form->winId(), rows.x(), rows.y(), rows.width(), rows.height()).toImage();
    }

    static constexpr int kRows = 30000;
    TDataSource source;
    std::unique_ptr<QWidget> form;
    TDBGrid* grid = nullptr;
    GridView* view = nullptr;
};

TEST_F(FirstPaintTest, TheRowsShownArePaintedBeforeTheRestOfTheChunkAndTheOpenEndsWithTheChunkFull)
{
    PaintWatch watch(view, query);
    QImage early;
    bool refusedMeanwhile = false;
    QObject scope; // the slots capture this body's locals: they go with it, before TearDown
    QObject::connect(&source, &TDataSource::FirstRowsRead, &scope, [&] {
        // after the grid's own slot: what it painted is on the screen
        early = RowsOnScreen();
        // while the rest is read, nothing may touch the cursor or call the server
        EXPECT_FALSE(query.CanFetchMore());
        EXPECT_TRUE(source.Busy());
        EXPECT_FALSE(view->Model()->canFetchMore({}));
        EXPECT_THROW(query.Close(), UsageError);
        EXPECT_THROW(query.Refresh(), UsageError);
        EXPECT_THROW(query.Append(), UsageError);
        refusedMeanwhile = true;
    });
    watch.inOpen = true;
    query.Open();
    watch.inOpen = false;

    EXPECT_GE(watch.paintsInOpen, 1) << "the grid did not paint inside the open";
    EXPECT_GT(watch.shownAtFirstPaint, watch.lastVisibleRow) << "the first paint lacked rows it shows";
    EXPECT_LT(watch.readAtFirstPaint, 1000) << "the whole chunk was read before the first paint";
    EXPECT_EQ(watch.shownAtFirstPaint, watch.readAtFirstPaint);
    EXPECT_TRUE(refusedMeanwhile);

    // the open returned as one that paints after it does
    EXPECT_EQ(query.RecordCount(), 1000);
    EXPECT_EQ(view->Model()->rowCount(), 1000);
    EXPECT_EQ(query.CurrentRow(), 0);
    EXPECT_TRUE(query.Bof());
    EXPECT_FALSE(query.Eof());
    EXPECT_TRUE(query.CanFetchMore());
    EXPECT_FALSE(source.Busy());
    const int supplier = query.FieldByName(QStringLiteral("KODPOSTAVSC"))->Index();
    std::vector<int> suppliers, expected;
    for (int r = 0; r < query.RecordCount(); ++r) {
        suppliers.push_back(query.Value(r, supplier).toInt());
        expected.push_back(r);
    }
    EXPECT_EQ(suppliers, expected) << "a row dropped, repeated or out of place";
    query.MoveTo(999);
    query.Next();
    EXPECT_EQ(query.RecordCount(), 2000) << "the next chunk is fetched as before";

    // what was painted early is what the grid shows of those rows once all is done
    query.First();
    QApplication::processEvents();
    ASSERT_FALSE(early.isNull());
    EXPECT_TRUE(early == RowsOnScreen()) << "the rows painted early differ from the same rows painted after";
}

TEST_F(FirstPaintTest, WithoutAGridShownTheOpenIsToldOnceWithItsChunk)
{
    form->hide();
    int told = 0;
    int countAtActive = -1;
    QObject scope; // the slots capture this body's locals: they go with it, before TearDown
    QObject::connect(&source, &TDataSource::FirstRowsRead, &scope, [&] { ++told; });
    QObject::connect(&source, &TDataSource::ActiveChanged, &scope, [&] { countAtActive = query.RecordCount(); });
    query.Open();
    EXPECT_EQ(told, 0);
    EXPECT_EQ(countAtActive, 1000);
}

TEST_F(FirstPaintTest, AServerThatStopsWhileTheRestIsReadFailsTheOpenAndClosesTheDataset)
{
    // a chunk larger than what the client is sent ahead, so that the rest needs the server
    query.SetBufferChunks(kRows);
    dstest::ServerStopper stopper;
    int rowsShownEarly = -1;
    QObject scope; // the slots capture this body's locals: they go with it, before TearDown
    QObject::connect(&source, &TDataSource::FirstRowsRead, &scope, [&] {
        rowsShownEarly = view->Model()->rowCount();
        server.Freeze();
    });
    EXPECT_THROW(query.Open(), DatabaseError);
    server.Continue();
    EXPECT_EQ(stopper.waits, 1);
    EXPECT_GT(rowsShownEarly, 0);
    EXPECT_FALSE(query.Active());
    EXPECT_EQ(view->Model()->rowCount(), 0) << "the grid still shows rows of a dataset that is closed";
    EXPECT_EQ(view->Model()->columnCount(), 0);
}

} // namespace
