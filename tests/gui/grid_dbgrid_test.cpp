// The data-aware grid on a real deliveries query: columns from the fields, lazy fetching,
// in-place editing into cached changes, insert/cancel/delete keys and refused input.
#include <QAbstractEventDispatcher>
#include <QHeaderView>
#include <QLineEdit>
#include <QPaintEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <iostream>
#include <memory>
#include <vector>

#include "platform/core/Progress.h"
#include "platform/db/fields/TField.h"
#include "platform/db/dataset/TIBUpdateSQL.h"
#include "platform/gui/DataSetModel.h"
#include "platform/gui/GridView.h"
#include "platform/gui/TDBGrid.h"
#include "tests/db/dataset_fixture.h"
#include "tests/gui/grid_fixture.h"

namespace {

// The row indicator's glyphs, written out: the current row browsed, edited or inserted, and a
// row other than the current one that holds a change not yet posted to the server.
const QString kBrowse = QStringLiteral("\u25B6");
const QString kEdit = QStringLiteral("\u270E");
const QString kInsert = QStringLiteral("I");
const QString kChanged = QStringLiteral("*");

class Grid : public gridtest::StoreForm {
protected:
    explicit Grid(bool demoRows = true) : StoreForm(demoRows) {}

    void SetUp() override
    {
        StoreForm::SetUp();
        grid = new TDBGrid(form.get());
        grid->SetLeft(8);
        grid->SetTop(24);
        grid->SetWidth(505);
        grid->SetHeight(201);
        grid->SetDataSource(&source);
        view = grid->View();
        model = view->Model();
    }

    void Open()
    {
        query.Open();
        Show();
        view->setFocus();
        QApplication::processEvents();
    }

    QString Indicator(int row) const { return model->headerData(row, Qt::Vertical).toString(); }
    int Column(const char* name) const { return query.FieldByName(QString::fromLatin1(name))->Index(); }

    // Puts the view on a cell with keys only: Ctrl+Home, then Right and Down.
    void GoTo(int row, int column)
    {
        QTest::keyClick(view, Qt::Key_Home, Qt::ControlModifier);
        for (int i = 0; i < column; ++i) {
            QTest::keyClick(view, Qt::Key_Right);
        }
        for (int i = 0; i < row; ++i) {
            QTest::keyClick(view, Qt::Key_Down);
        }
        ASSERT_EQ(view->currentIndex().row(), row);
        ASSERT_EQ(view->currentIndex().column(), column);
    }

    // Typing on the cell opens its editor with the first key; the rest go to the editor.
    void Type(const QString& text)
    {
        QTest::keyClick(view, Qt::Key_F2);
        QLineEdit* editor = view->Editor();
        ASSERT_NE(editor, nullptr);
        editor->selectAll();
        QTest::keyClicks(editor, text);
    }

    // The focused widget gets the key, as the real keyboard does it. The offscreen platform does
    // not give the window back its activation when a message box closes; a desktop does.
    void Key(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        if (!QApplication::focusWidget()) {
            QApplication::setActiveWindow(form.get());
            QApplication::processEvents();
        }
        QWidget* target = QApplication::focusWidget();
        ASSERT_NE(target, nullptr);
        QTest::keyClick(target, key, mods);
    }

    TDBGrid* grid = nullptr;
    GridView* view = nullptr;
    DataSetModel* model = nullptr;
};

TEST_F(Grid, ShowsOneColumnPerFieldInOrderAndNoneWhenClosed)
{
    EXPECT_EQ(model->columnCount(), 0);
    Open();
    const QStringList expected = {"KODTOV", "KODPOSTAVSC", "KOLIC", "DATPOST", "SROKREAL"};
    ASSERT_EQ(model->columnCount(), expected.size());
    for (int c = 0; c < expected.size(); ++c) {
        EXPECT_EQ(model->headerData(c, Qt::Horizontal).toString(), expected[c]);
        EXPECT_EQ(query.Fields(c)->FieldName(), expected[c]);
    }
    EXPECT_EQ(model->rowCount(), 42);
    EXPECT_EQ(model->index(0, 0).data().toString(), query.DisplayText(0, 0));
    EXPECT_EQ(Indicator(0), kBrowse);
    EXPECT_EQ(view->currentIndex().row(), 0);

    query.Close();
    EXPECT_EQ(model->columnCount(), 0);
    EXPECT_EQ(model->rowCount(), 0);

    // Another dataset behind the same source: its own columns.
    TIBTable table;
    table.SetDatabase(&db);
    table.SetTransaction(&tr);
    table.SetCachedUpdates(true);
    table.SetTableName(QStringLiteral("TOVARY"));
    table.Open();
    source.SetDataSet(&table);
    ASSERT_EQ(model->columnCount(), 3);
    EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), "TOVAR");
    EXPECT_EQ(model->rowCount(), table.RecordCount());
    source.SetDataSet(nullptr);
    EXPECT_EQ(model->columnCount(), 0);

    // A dataset or a data source that goes first leaves an empty grid behind, not a dangling one.
    auto* doomed = new TIBTable;
    doomed->SetDatabase(&db);
    doomed->SetTransaction(&tr);
    doomed->SetTableName(QStringLiteral("TOVARY"));
    doomed->Open();
    source.SetDataSet(doomed);
    ASSERT_EQ(model->columnCount(), 3);
    delete doomed;
    EXPECT_EQ(source.DataSet(), nullptr);
    EXPECT_EQ(model->columnCount(), 0);
    auto other = std::make_unique<TDataSource>();
    other->SetDataSet(&query);
    query.Open();
    grid->SetDataSource(other.get());
    EXPECT_EQ(model->columnCount(), 5);
    other.reset();
    EXPECT_EQ(grid->DataSource(), nullptr);
    EXPECT_EQ(model->columnCount(), 0);
    QApplication::processEvents();
}

TEST_F(Grid, TitleFontGoesToTheColumnTitles)
{
    grid->SetTitleFont({{"Name", "MS Sans Serif"},
                        {"Height", -11},
                        {"Color", "clWindowText"},
                        {"Style", QStringList()},
                        {"Charset", "DEFAULT_CHARSET"}});
    EXPECT_EQ(view->horizontalHeader()->font().pixelSize(), 11);
    EXPECT_FALSE(view->horizontalHeader()->font().bold());
    grid->SetTitleFont({{"Name", "Arial"}, {"Height", -13}, {"Style", QStringList{"fsBold"}}});
    EXPECT_EQ(view->horizontalHeader()->font().pixelSize(), 13);
    EXPECT_TRUE(view->horizontalHeader()->font().bold());
    EXPECT_EQ(grid->TitleFont().value("Height").toInt(), -13);
}

TEST_F(Grid, EditingACellThenMovingOnLeavesOneMarkedCachedChange)
{
    Open();
    GoTo(1, Column("KOLIC"));
    Type("77");
    EXPECT_EQ(query.State(), TDataSetState::dsEdit);
    EXPECT_EQ(Indicator(1), kEdit);
    EXPECT_EQ(query.PendingCount(), 0);

    Key(Qt::Key_Down); // from the editor: stores the cell, then the move posts the row
    EXPECT_EQ(view->Editor(), nullptr);
    EXPECT_EQ(query.State(), TDataSetState::dsBrowse);
    EXPECT_EQ(query.CurrentRow(), 2);
    EXPECT_EQ(view->currentIndex().row(), 2);
    EXPECT_EQ(query.PendingCount(), 1);
    EXPECT_EQ(query.UpdateStatus(1), TUpdateStatus::usModified);
    EXPECT_EQ(query.Value(1, Column("KOLIC")).toInt(), 77);
    EXPECT_EQ(model->index(1, Column("KOLIC")).data().toString(), "77");

    // The mark: the indicator and the tint on the changed row only.
    EXPECT_EQ(Indicator(1), kChanged);
    EXPECT_EQ(Indicator(2), kBrowse);
    EXPECT_EQ(model->index(1, 0).data(Qt::BackgroundRole).value<QColor>(), DataSetModel::ChangedRowColor());
    EXPECT_FALSE(model->index(2, 0).data(Qt::BackgroundRole).isValid());

    // Enter stores the cell and stays on the row; Up then posts it: still one change per row.
    Type("78");
    Key(Qt::Key_Return);
    EXPECT_EQ(view->Editor(), nullptr);
    EXPECT_EQ(query.State(), TDataSetState::dsEdit);
    Key(Qt::Key_Up);
    EXPECT_EQ(query.PendingCount(), 2);
    EXPECT_EQ(query.Value(2, Column("KOLIC")).toInt(), 78);
}

TEST_F(Grid, TabMovesBetweenCellsAndStoresEach)
{
    Open();
    GoTo(0, 0);
    Type("5");
    Key(Qt::Key_Tab);
    EXPECT_EQ(view->currentIndex().column(), 1);
    Type("777");
    Key(Qt::Key_Tab);
    EXPECT_EQ(view->currentIndex().column(), 2);
    EXPECT_EQ(query.CurrentRow(), 0);
    Key(Qt::Key_Down);
    EXPECT_EQ(query.PendingCount(), 1);
    EXPECT_EQ(query.Value(0, 0).toInt(), 5);
    EXPECT_EQ(query.Value(0, 1).toInt(), 777);
}

TEST_F(Grid, InsertThenEscapeLeavesNothing_InsertTypedThenMoveKeepsIt)
{
    Open();
    GoTo(3, 0);
    const int rows = query.RecordCount();
    Key(Qt::Key_Insert);
    EXPECT_EQ(query.State(), TDataSetState::dsInsert);
    EXPECT_EQ(model->rowCount(), rows + 1);
    EXPECT_EQ(query.CurrentRow(), 3);
    EXPECT_EQ(Indicator(3), kInsert);
    Key(Qt::Key_Escape);
    EXPECT_EQ(query.State(), TDataSetState::dsBrowse);
    EXPECT_EQ(model->rowCount(), rows);
    EXPECT_EQ(query.PendingCount(), 0);

    // A new row left untouched goes away rather than failing its required fields.
    Key(Qt::Key_Insert);
    Key(Qt::Key_Down);
    EXPECT_EQ(model->rowCount(), rows);
    EXPECT_EQ(query.PendingCount(), 0);
    EXPECT_EQ(query.State(), TDataSetState::dsBrowse);

    // Down from the last row appends a new one; up again drops it while nobody typed into it.
    QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier);
    Key(Qt::Key_Down);
    EXPECT_EQ(query.State(), TDataSetState::dsInsert);
    EXPECT_EQ(query.CurrentRow(), rows);
    EXPECT_EQ(view->currentIndex().row(), rows);
    Key(Qt::Key_Down);
    EXPECT_EQ(model->rowCount(), rows + 1);
    Key(Qt::Key_Up);
    EXPECT_EQ(query.State(), TDataSetState::dsBrowse);
    EXPECT_EQ(model->rowCount(), rows);
    EXPECT_EQ(query.CurrentRow(), rows - 1);
    GoTo(3, 0);

    // A new row missing a required value cannot be left: the message, and the row stays.
    Key(Qt::Key_Insert);
    Key(Qt::Key_End);
    Type("1");
    Key(Qt::Key_Down);
    EXPECT_EQ(boxes.Take(), QStringList{"Поле «KODTOV» должно иметь значение"});
    EXPECT_EQ(query.State(), TDataSetState::dsInsert);
    EXPECT_EQ(query.CurrentRow(), 3);
    EXPECT_EQ(view->currentIndex().row(), 3);
    Key(Qt::Key_Escape);
    EXPECT_EQ(model->rowCount(), rows);

    GoTo(0, 0);
    Key(Qt::Key_Insert);
    Type("99");
    Key(Qt::Key_Tab);
    Type("5");
    Key(Qt::Key_Escape); // Esc in the editor drops the whole new row
    EXPECT_EQ(model->rowCount(), rows);

    Key(Qt::Key_Insert);
    Key(Qt::Key_Home);
    Type("99");
    Key(Qt::Key_Tab);
    Type("5");
    Key(Qt::Key_Down);
    EXPECT_EQ(model->rowCount(), rows + 1);
    EXPECT_EQ(query.PendingCount(), 1);
    EXPECT_EQ(query.UpdateStatus(0), TUpdateStatus::usInserted);
    EXPECT_EQ(query.Value(0, 0).toInt(), 99);
    EXPECT_EQ(model->index(0, 0).data(Qt::BackgroundRole).value<QColor>(), DataSetModel::ChangedRowColor());
}

// A click elsewhere drops a new row nobody typed into, and the rows below it move up one: the row
// clicked is the one that becomes current, in the dataset and in the view alike.
TEST_F(Grid, AClickOffAnUntouchedNewRowLandsOnTheRowClicked)
{
    Open();
    const int rows = query.RecordCount();
    auto key = [&](int row) { return query.DisplayText(row, 0) + "/" + query.DisplayText(row, 1); };
    struct Case {
        int insertAt;
        int click; // the view's row while the new row is there
        int lands; // the row clicked, counted without the new row
    };
    for (const Case& c : {Case{1, 4, 3}, Case{1, 2, 1}, Case{3, 1, 1}, Case{0, 5, 4}}) {
        SCOPED_TRACE(testing::Message() << "insert at " << c.insertAt << ", click on " << c.click);
        const QString clicked = key(c.lands);
        GoTo(c.insertAt, 0);
        Key(Qt::Key_Insert);
        ASSERT_EQ(query.State(), TDataSetState::dsInsert);
        const QRect cell = view->visualRect(model->index(c.click, 0));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell.center());
        EXPECT_EQ(query.State(), TDataSetState::dsBrowse);
        EXPECT_EQ(model->rowCount(), rows);
        EXPECT_EQ(query.PendingCount(), 0);
        EXPECT_EQ(query.CurrentRow(), c.lands);
        EXPECT_EQ(key(query.CurrentRow()), clicked);
        EXPECT_EQ(view->currentIndex().row(), c.lands);
    }
}

TEST_F(Grid, CtrlDeleteAsksAndDeletesOnlyOnYes)
{
    Open();
    GoTo(2, 1);
    const int rows = query.RecordCount();
    const QVariant key = query.Value(2, 1);
    boxes.Answer(QMessageBox::No);
    Key(Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(boxes.Take(), QStringList{"Удалить запись?"});
    EXPECT_EQ(query.RecordCount(), rows);

    boxes.Answer(QMessageBox::Yes);
    Key(Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(boxes.Take(), QStringList{"Удалить запись?"});
    EXPECT_EQ(query.RecordCount(), rows - 1);
    EXPECT_EQ(model->rowCount(), rows - 1);
    EXPECT_EQ(query.PendingCount(), 1);
    EXPECT_NE(query.Value(2, 1), key);
    EXPECT_EQ(view->currentIndex().row(), query.CurrentRow());
}

TEST_F(Grid, RefusedInputIsShownAndTheTypedTextStays)
{
    Open();
    struct Case {
        const char* field;
        const char* text;
    };
    // Out of SMALLINT's range; a day February does not have.
    for (const Case& c : {Case{"KODTOV", "40000"}, Case{"DATPOST", "31.02.2026"}}) {
        SCOPED_TRACE(c.field);
        const QString before = query.DisplayText(0, Column(c.field));
        GoTo(0, Column(c.field));
        Type(QString::fromLatin1(c.text));
        Key(Qt::Key_Return);
        const QStringList shown = boxes.Take();
        ASSERT_EQ(shown.size(), 1);
        EXPECT_FALSE(shown[0].isEmpty());
        std::cout << "  refused: " << shown[0].toStdString() << "\n";
        ASSERT_NE(view->Editor(), nullptr);
        EXPECT_EQ(view->Editor()->text(), QString::fromLatin1(c.text));

        Key(Qt::Key_Down); // the row may not be left with refused text in it
        EXPECT_EQ(boxes.Take().size(), 1);
        EXPECT_EQ(query.CurrentRow(), 0);
        ASSERT_NE(view->Editor(), nullptr);
        EXPECT_EQ(view->Editor()->text(), QString::fromLatin1(c.text));

        Key(Qt::Key_Escape);
        EXPECT_EQ(view->Editor(), nullptr);
        EXPECT_EQ(query.State(), TDataSetState::dsBrowse);
        EXPECT_EQ(query.DisplayText(0, Column(c.field)), before);
        EXPECT_EQ(query.PendingCount(), 0);
    }
}

TEST_F(Grid, AClickElsewhereStoresTheCellOrKeepsRefusedText)
{
    Open();
    GoTo(0, Column("KOLIC"));
    auto clickCell = [&](int row, int column) {
        const QRect r = view->visualRect(model->index(row, column));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, r.center());
    };
    Type("1234567890123"); // beyond INTEGER
    clickCell(3, 0);
    EXPECT_EQ(boxes.Take().size(), 1);
    EXPECT_EQ(query.CurrentRow(), 0);
    EXPECT_EQ(view->currentIndex().row(), 0);
    ASSERT_NE(view->Editor(), nullptr);
    EXPECT_EQ(view->Editor()->text(), "1234567890123");

    view->Editor()->selectAll();
    QTest::keyClicks(view->Editor(), "12");
    clickCell(3, 0);
    EXPECT_EQ(query.CurrentRow(), 3);
    EXPECT_EQ(view->currentIndex().row(), 3);
    EXPECT_EQ(query.PendingCount(), 1);
    EXPECT_EQ(query.Value(0, Column("KOLIC")).toInt(), 12);
}

TEST_F(Grid, LeavingTheGridStoresTheCellOrKeepsRefusedText)
{
    auto* other = new QLineEdit(form.get());
    other->move(8, 400);
    other->show();
    Open();
    GoTo(1, Column("SROKREAL"));
    Type("99999999999");
    other->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(boxes.Take().size(), 1);
    ASSERT_NE(view->Editor(), nullptr);
    EXPECT_EQ(view->Editor()->text(), "99999999999");

    QApplication::setActiveWindow(form.get()); // offscreen does not hand it back after the box
    QApplication::processEvents();
    EXPECT_TRUE(view->Editor()->hasFocus());
    view->Editor()->selectAll();
    QTest::keyClicks(view->Editor(), "14");
    other->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(view->Editor(), nullptr);
    EXPECT_EQ(query.State(), TDataSetState::dsEdit);
    EXPECT_EQ(query.Value(1, Column("SROKREAL")).toInt(), 14);
}

TEST_F(Grid, StringEditorShowsTheCellAndCutsNothingTyped)
{
    TIBTable table;
    table.SetDatabase(&db);
    table.SetTransaction(&tr);
    table.SetCachedUpdates(true);
    table.SetTableName(QStringLiteral("TOVARY"));
    table.Open();
    source.SetDataSet(&table);
    Show();
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Right);
    QTest::keyClick(view, Qt::Key_F2);
    ASSERT_NE(view->Editor(), nullptr);
    EXPECT_EQ(view->Editor()->text(), table.DisplayText(0, 1));
    // One more character than the field holds stays in the editor: the field refuses it, saying
    // why, rather than the editor dropping it unseen.
    view->Editor()->selectAll();
    QTest::keyClicks(view->Editor(), QString(21, u'x'));
    EXPECT_EQ(view->Editor()->text(), QString(21, u'x'));
    Key(Qt::Key_Escape);
    source.SetDataSet(nullptr);
}

TEST_F(Grid, RowChangesReachTheViewAsRowChangesNotResets)
{
    Open();
    QSignalSpy resets(model, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
    const int rows = model->rowCount();

    query.MoveTo(5);
    query.Insert();
    EXPECT_EQ(inserted.size(), 1);
    EXPECT_EQ(inserted.at(0).at(1).toInt(), 5);
    EXPECT_EQ(view->currentIndex().row(), 5);
    query.Cancel();
    EXPECT_EQ(removed.size(), 1);
    query.Edit();
    query.FieldByName("KOLIC")->SetText("3");
    query.Post();
    EXPECT_GE(changed.size(), 1);
    query.Delete();
    EXPECT_EQ(removed.size(), 2);
    EXPECT_EQ(model->rowCount(), rows - 1);
    EXPECT_EQ(view->currentIndex().row(), query.CurrentRow());
    EXPECT_EQ(resets.size(), 0);

    // Many rows at once (all changes dropped): one reset, and the view follows the dataset.
    query.CancelUpdates();
    EXPECT_EQ(resets.size(), 1);
    EXPECT_EQ(model->rowCount(), rows);
    EXPECT_EQ(view->currentIndex().row(), query.CurrentRow());
}

// Every event queued handled, and what those queue in turn (a view lays itself out and repaints
// from events and zero timers it posts).
void Settle()
{
    QAbstractEventDispatcher* events = QAbstractEventDispatcher::instance();
    for (int round = 0; round < 100 && events->processEvents(QEventLoop::AllEvents); ++round) {}
}

// The rectangles a widget is asked to paint.
class PaintLog : public QObject {
public:
    explicit PaintLog(QWidget* widget) : m_widget(widget) { widget->installEventFilter(this); }
    ~PaintLog() override { m_widget->removeEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint) {
            rects.push_back(static_cast<QPaintEvent*>(e)->rect());
        }
        return false;
    }
    int Whole() const { return static_cast<int>(std::count(rects.begin(), rects.end(), m_widget->rect())); }

    std::vector<QRect> rects;

private:
    QWidget* m_widget;
};

// Whether the header's indicator of a row was painted whole.
bool RowPainted(const QHeaderView* rows, const PaintLog& log, int row)
{
    const QRect section(0, rows->sectionViewportPosition(row), rows->viewport()->width(), rows->sectionSize(row));
    QRegion painted;
    for (const QRect& r : log.rects) {
        painted += r;
    }
    return painted.contains(section);
}

TEST_F(Grid, RepaintsWhatChangedAndOnlyOnce)
{
    Open();
    Settle();
    QHeaderView* rows = view->verticalHeader();
    auto rowsPainted = [&](const PaintLog& log, int row) { return RowPainted(rows, log, row); };

    // Another current row: the indicator of the two rows and the two cells, not the whole grid.
    {
        PaintLog cells(view->viewport());
        PaintLog indicators(rows->viewport());
        query.MoveTo(2);
        Settle();
        EXPECT_EQ(Indicator(2), kBrowse);
        EXPECT_TRUE(rowsPainted(indicators, 0));
        EXPECT_TRUE(rowsPainted(indicators, 2));
        EXPECT_FALSE(cells.rects.empty());
        EXPECT_EQ(cells.Whole(), 0);
        EXPECT_EQ(indicators.Whole(), 0);
    }
    // An edit posted into the cache marks its row; the rest of the grid stays as it was.
    {
        PaintLog cells(view->viewport());
        PaintLog indicators(rows->viewport());
        query.Edit();
        query.FieldByName("KOLIC")->SetText("3");
        query.Post();
        Settle();
        EXPECT_EQ(Indicator(2), kBrowse);
        EXPECT_TRUE(rowsPainted(indicators, 2));
        EXPECT_EQ(cells.Whole(), 0);
        EXPECT_EQ(indicators.Whole(), 0);
    }
    // Closed and opened again (as the reference table is after every post): new rows and
    // columns, painted once.
    {
        PaintLog cells(view->viewport());
        query.Close();
        query.Open();
        Settle();
        EXPECT_EQ(cells.Whole(), 1);
        EXPECT_EQ(cells.rects.size(), 1u);
        EXPECT_EQ(model->rowCount(), query.RecordCount());
        EXPECT_EQ(Indicator(0), kBrowse);
    }
}

// The rows a post wrote lose their mark on screen, not only in the model: the view hears of them
// once, as one range, and repaints their indicators and their tint.
// The grid on a query that can post its edits, as the window's deliveries can.
class PostingGrid : public Grid {
protected:
    void SetUp() override
    {
        Grid::SetUp();
        update.SetModifySQL(
            dstest::Lines(dstest::DefinitionProperties(QStringLiteral("IBUpdateSQL1")), QStringLiteral("ModifySQL")));
        query.SetUpdateObject(&update);
    }

    TIBUpdateSQL update;
};

TEST_F(PostingGrid, APostRepaintsTheMarksOfTheRowsItWrote)
{
    Open();
    for (int row : {1, 3}) {
        query.MoveTo(row);
        query.Edit();
        query.FieldByName("KOLIC")->SetText(QString::number(40 + row));
        query.Post();
    }
    query.MoveTo(0);
    Settle();
    ASSERT_EQ(Indicator(1), kChanged);
    ASSERT_EQ(Indicator(3), kChanged);

    QHeaderView* rows = view->verticalHeader();
    PaintLog indicators(rows->viewport());
    PaintLog cells(view->viewport());
    db.ApplyUpdates({&query});
    Settle();
    EXPECT_EQ(query.PendingCount(), 0);
    for (int row : {1, 3}) {
        EXPECT_EQ(Indicator(row), QString()) << "row " << row;
        EXPECT_FALSE(model->index(row, 0).data(Qt::BackgroundRole).isValid()) << "row " << row;
        EXPECT_TRUE(RowPainted(rows, indicators, row)) << "the mark of row " << row << " stays on screen";
        QRegion painted;
        for (const QRect& r : cells.rects) {
            painted += r;
        }
        EXPECT_TRUE(painted.contains(view->visualRect(model->index(row, 0))))
            << "the tint of row " << row << " stays on screen";
    }
    EXPECT_EQ(Indicator(0), kBrowse);
}

class BigGrid : public Grid {
protected:
    BigGrid() : Grid(false) {}
};

TEST_F(BigGrid, OpensWithOneChunkAndFetchesAsTheUserScrolls)
{
    {
        fbtest::RawConnection raw(store.Path());
        raw.Execute(QStringLiteral("execute block as declare i integer = 0; begin "
                                   "while (i < 100000) do begin "
                                   "insert into PRODUCTION (KODTOV, KODPOSTAVSC, KOLIC) values (1, :i, 1); i = i + 1; "
                                   "end end"));
    }
    Open();
    EXPECT_LE(query.RecordCount(), 1000);
    EXPECT_EQ(model->rowCount(), query.RecordCount());
    EXPECT_TRUE(model->canFetchMore({}));
    EXPECT_FALSE(source.Busy());
    {
        // Other work keeps its box alive: the grid starts no fetch in the middle of it.
        const progress::Scope work(progress::Work::Post);
        EXPECT_TRUE(source.Busy());
        EXPECT_FALSE(model->canFetchMore({}));
    }
    EXPECT_TRUE(model->canFetchMore({}));

    // Dragging the scroll bar to the bottom fetches the next chunk, not the table.
    const int before = query.RecordCount();
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
    QApplication::processEvents();
    EXPECT_GT(query.RecordCount(), before);
    EXPECT_LE(query.RecordCount(), before + 1000);
    EXPECT_EQ(model->rowCount(), query.RecordCount());

    // PgDn past what is held fetches more.
    GoTo(0, 0);
    const int held = query.RecordCount();
    for (int i = 0; i < held / 5 + 2; ++i) {
        QTest::keyClick(view, Qt::Key_PageDown);
    }
    EXPECT_GT(query.RecordCount(), held);
    EXPECT_EQ(query.CurrentRow(), view->currentIndex().row());

    QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(query.RecordCount(), 100000);
    EXPECT_EQ(model->rowCount(), 100000);
    EXPECT_EQ(query.CurrentRow(), 99999);
    EXPECT_EQ(view->currentIndex().row(), 99999);
    QTest::keyClick(view, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(query.CurrentRow(), 0);
}

} // namespace
