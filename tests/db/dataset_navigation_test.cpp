// Moving through the deliveries and editing them, as a grid and a navigator do, with the signals
// the grid's model follows.

#include <QSignalSpy>

#include "tests/db/dataset_fixture.h"

namespace {

class NavigationTest : public dstest::BothEnginesTest<> {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        query.SetBufferChunks(10); // 42 rows: several chunks
        query.Open();
    }
};

TEST_P(NavigationTest, MovesForwardByFetchingAndBackFromTheBuffer)
{
    EXPECT_EQ(query.RecordCount(), 10);
    EXPECT_TRUE(query.Bof());
    EXPECT_FALSE(query.Eof());
    EXPECT_EQ(query.MoveBy(15), 15);
    EXPECT_EQ(query.RecordCount(), 20);
    EXPECT_EQ(query.MoveBy(-100), -15);
    EXPECT_TRUE(query.Bof());
    query.Prior();
    EXPECT_EQ(query.CurrentRow(), 0);
    EXPECT_EQ(query.MoveBy(100), 41);
    EXPECT_TRUE(query.Eof());
    EXPECT_EQ(query.RecNo(), 42);
    query.Next();
    EXPECT_EQ(query.CurrentRow(), 41);
    EXPECT_TRUE(query.Eof());
    query.First();
    EXPECT_EQ(query.CurrentRow(), 0);
    EXPECT_FALSE(query.Eof());
}

TEST_P(NavigationTest, EditingSignalsAndPostingOnMove)
{
    QSignalSpy state(&query, &TIBCustomDataSet::StateChanged);
    QSignalSpy current(&query, &TIBCustomDataSet::CurrentChanged);
    QSignalSpy changed(&query, &TIBCustomDataSet::RowChanged);
    QSignalSpy inserted(&query, &TIBCustomDataSet::RowInserted);
    QSignalSpy removed(&query, &TIBCustomDataSet::RowRemoved);

    query.MoveTo(2);
    ASSERT_EQ(current.count(), 1);
    EXPECT_EQ(current.takeFirst()[0].toInt(), 2);
    query.FieldByName("KOLIC")->SetText("5"); // starts the edit
    EXPECT_EQ(query.State(), TDataSetState::dsEdit);
    EXPECT_EQ(state.count(), 1);
    EXPECT_EQ(changed.takeLast()[0].toInt(), 2);
    EXPECT_EQ(query.DisplayText(2, 2), "5") << "cells show the values as edited";
    query.Next(); // posts
    EXPECT_EQ(query.State(), TDataSetState::dsBrowse);
    EXPECT_EQ(query.UpdateStatus(2), TUpdateStatus::usModified);
    EXPECT_EQ(query.CurrentRow(), 3);

    const int count = query.RecordCount();
    query.Insert();
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted[0][0].toInt(), 3);
    EXPECT_EQ(query.RecordCount(), count + 1);
    EXPECT_TRUE(query.FieldByName("KODTOV")->IsNull());
    query.Cancel();
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed.takeFirst()[0].toInt(), 3);
    EXPECT_EQ(query.RecordCount(), count);

    query.FieldByName("KOLIC")->SetText("9");
    query.Cancel();
    EXPECT_EQ(query.FieldByName("KOLIC")->AsString(), query.OldValue(3, 2).toString());
    EXPECT_EQ(query.UpdateStatus(3), TUpdateStatus::usUnmodified);

    query.Delete();
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed[0][0].toInt(), 3);
    EXPECT_EQ(query.RecordCount(), count - 1);
    EXPECT_EQ(query.PendingCount(), 2);

    // a required field left empty keeps the row in edit, and the move does not happen
    query.FieldByName("KODTOV")->SetText("");
    EXPECT_THROW(query.Next(), InputError);
    EXPECT_EQ(query.State(), TDataSetState::dsEdit);
    EXPECT_EQ(query.CurrentRow(), 3);
}

// A move off a new row nobody typed into drops the row, and lands on the row the target named while
// the new row was there: the rows below it have moved up one. A new row with a value set is kept.
TEST_P(NavigationTest, AMoveOffAnUntouchedNewRowLandsOnTheRowItNamed)
{
    auto key = [&](int row) { return query.DisplayText(row, 0) + "|" + query.DisplayText(row, 1); };
    const int count = query.RecordCount();
    struct Case {
        int insertAt;
        int target; // counted with the new row
        int lands;  // counted without it
    };
    for (const Case& c : {Case{1, 4, 3}, Case{1, 2, 1}, Case{1, 1, 1}, Case{3, 0, 0}, Case{0, 9, 8}}) {
        SCOPED_TRACE(testing::Message() << "insert at " << c.insertAt << ", move to " << c.target);
        const QString named = key(c.lands);
        query.MoveTo(c.insertAt);
        query.Insert();
        query.MoveTo(c.target);
        EXPECT_EQ(query.State(), TDataSetState::dsBrowse);
        EXPECT_EQ(query.RecordCount(), count);
        EXPECT_EQ(query.CurrentRow(), c.lands);
        EXPECT_EQ(key(query.CurrentRow()), named);
    }
    EXPECT_EQ(query.PendingCount(), 0);

    query.MoveTo(1);
    query.Insert();
    query.FieldByName("KODTOV")->SetText("77");
    query.FieldByName("KODPOSTAVSC")->SetText("7");
    const QString named = key(4);
    query.MoveTo(4);
    EXPECT_EQ(query.RecordCount(), count + 1);
    EXPECT_EQ(query.CurrentRow(), 4);
    EXPECT_EQ(key(4), named);
    EXPECT_EQ(key(1), "77|7");
}

TEST_P(NavigationTest, DeletedRowsStayHiddenWhileMoreRowsAreFetched)
{
    // the server's natural order, as the query reads it
    QStringList keys = dstest::Rows(*raw, "select KODTOV, KODPOSTAVSC from PRODUCTION");
    auto key = [&](int row) { return query.DisplayText(row, 0) + "|" + query.DisplayText(row, 1); };
    for (int row : {7, 0, 3, 3}) { // within the first chunk, then further down as rows come in
        query.MoveTo(row);
        query.Delete();
        keys.removeAt(row);
    }
    query.MoveTo(25);
    query.Delete();
    keys.removeAt(25);
    query.Last();
    ASSERT_EQ(query.RecordCount(), keys.size());
    for (int r = 0; r < query.RecordCount(); ++r) {
        EXPECT_EQ(key(r), keys[r]) << "row " << r;
    }
    query.CancelUpdates();
    EXPECT_EQ(query.RecordCount(), 42);
}

TEST_P(NavigationTest, ClosingAndDestroyingInAnyOrderIsSafe)
{
    QSignalSpy active(&query, &TIBCustomDataSet::ActiveChanged);
    query.Close();
    EXPECT_EQ(active.count(), 1);
    EXPECT_EQ(query.FieldCount(), 0);
    EXPECT_EQ(query.CurrentRow(), -1);
    EXPECT_THROW(query.Edit(), UsageError);

    // the transaction ends under an open query, then the connection closes under it
    query.SetBufferChunks(5);
    query.Open();
    tr.Commit();
    EXPECT_THROW(query.FetchMore(), std::exception);
    query.Close();
    tr.StartTransaction();
    query.Open();
    EXPECT_EQ(query.RecordCount(), 5);
    tr.Commit();
    db.Close();
    query.Close();
    EXPECT_FALSE(query.Active());

    // a plain QObject destroys its children in creation order: the connection before the datasets
    QObject form;
    auto* db = new TIBDatabase(&form);
    auto* tr = new TIBTransaction(&form);
    auto* q = new TIBQuery(&form);
    fbtest::Configure(*db, *tr, location.isEmpty() ? fbtest::kStoreName : location);
    db->Open();
    tr->StartTransaction();
    q->SetDatabase(db);
    q->SetTransaction(tr);
    q->SetSQL({"select * from PRODUCTION"});
    q->SetCachedUpdates(true);
    q->SetBufferChunks(5);
    q->Open();
    q->FieldByName("KOLIC")->SetText("1");
    EXPECT_EQ(q->RecordCount(), 5);
}

SKLAD_ON_BOTH_ENGINES(NavigationTest);

} // namespace
