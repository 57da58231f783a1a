// A dataset attached again with its edits pending: the cursor that died with the old attachment
// is read on from a new one, and a re-attach that finds another database at the address keeps
// nothing pending for it. Each result is read from a second attachment.
#include <gtest/gtest.h>

#include <QFile>

#include <memory>

#include "platform/db/failure/FailureText.h"
#include "platform/db/connection/Notice.h"
#include "platform/db/failure/StoreFactError.h"
#include "tests/db/dataset_fixture.h"
#include "tests/support/LogWatch.h"

namespace {

class ReadOn : public dstest::ServedStoreTest {
public:
    void SetUp() override
    {
        dstest::ServedStoreTest::SetUp();
        dstest::InsertNumberedDeliveries(*raw, kRows);
        query.SetSQL({QStringLiteral("select * from PRODUCTION order by KODPOSTAVSC")});
        query.Open();
        notice::Take();
    }

    void EditRow3()
    {
        query.MoveTo(3);
        query.FieldByName(QStringLiteral("KOLIC"))->SetText(QStringLiteral("4321"));
        query.Post();
    }

    static constexpr int kRows = 2500;
};

// Cut at the end of its first chunk by a restart of the server: once attached again, the rest is
// read from a new cursor, each row once, and the edit stays to be posted.
TEST_F(ReadOn, AfterARestartTheRestIsReadOnWithTheEditKept)
{
    ASSERT_EQ(query.RecordCount(), 1000);
    EditRow3();
    raw.reset();
    server.Restart();
    db.CheckConnection();
    ASSERT_TRUE(query.CanFetchMore()) << "the rows after the first chunk are still to come";
    query.Last();
    std::vector<int> all;
    for (int i = 0; i < kRows; ++i) {
        all.push_back(i);
    }
    EXPECT_EQ(Suppliers(), all);
    EXPECT_EQ(query.PendingCount(), 1);
    EXPECT_EQ(query.DisplayText(3, query.FieldByName(QStringLiteral("KOLIC"))->Index()), QStringLiteral("4321"));

    Apply();
    raw = std::make_unique<fbtest::RawConnection>(location, password);
    EXPECT_EQ(raw->Scalar("select KOLIC from PRODUCTION where KODPOSTAVSC = 3").toString(), "4321");
}

// Other columns in the table when the server comes back: the rest is not read into rows of
// another shape, and the user is told what happened and what to do, not that the program failed.
TEST_F(ReadOn, OtherColumnsAfterARestartAreToldAsAFactOfTheStore)
{
    ASSERT_EQ(query.RecordCount(), 1000);
    EditRow3();
    raw->Execute("alter table PRODUCTION add NOTE varchar(10)");
    raw.reset();
    server.Restart();
    db.CheckConnection();
    try {
        query.Last();
        ADD_FAILURE() << "the rest was read with other columns";
    } catch (const StoreFactError& e) {
        EXPECT_EQ(e.GetFact(), StoreFactError::Fact::ColumnsChanged);
        const QString told = failure::Told(std::current_exception(), false);
        EXPECT_TRUE(told.startsWith("Остальные строки не прочитаны")) << told.toStdString();
    }
    EXPECT_EQ(query.RecordCount(), 1000);
    EXPECT_EQ(query.PendingCount(), 1);
}

// Another file at the same path when the server comes back: the modification and the new row
// are logged and dropped, told in a notice, and the dataset shows the database that answers.
TEST_F(ReadOn, AnotherDatabaseAtTheAddressGetsNothingPending)
{
    EditRow3();
    query.Append();
    query.FieldByName(QStringLiteral("KODTOV"))->SetText(QStringLiteral("1"));
    query.FieldByName(QStringLiteral("KODPOSTAVSC"))->SetText(QStringLiteral("9999"));
    query.Post();
    raw.reset();
    server.Stop();
    {
        fbtest::StoreDatabase other(true);
        ASSERT_TRUE(QFile::remove(store.Path()));
        ASSERT_TRUE(QFile::copy(other.Path(), store.Path()));
    }
    server.Start();
    fbtest::LogWatch log;
    db.CheckConnection();
    EXPECT_FALSE(query.UpdatesPending());
    const std::vector<notice::Notice> told = notice::Take();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(told[0].text.contains("другая база данных")) << told[0].text.toStdString();
    EXPECT_TRUE(told[0].text.contains("(2)")) << told[0].text.toStdString();
    EXPECT_TRUE(log.Added().contains("KODPOSTAVSC=9999")) << log.Added().toStdString();
    EXPECT_TRUE(log.Added().contains("KOLIC 3 -> 4321")) << log.Added().toStdString();

    Apply();
    raw = std::make_unique<fbtest::RawConnection>(location, password);
    EXPECT_EQ(raw->Scalar("select count(*) from PRODUCTION where KODPOSTAVSC = 9999").toInt(), 0);
    query.Last();
    EXPECT_EQ(query.RecordCount(), raw->Scalar("select count(*) from PRODUCTION").toInt());
}

} // namespace
