// Rows that the server changes as it writes them (a trigger, a default of a column the statements
// leave out) hold the server's values once the post is saved: the dataset shows them, and the
// row's next post finds it as this one left it instead of failing as changed by another user.
// Checked from a second attachment.

#include "tests/db/dataset_fixture.h"

namespace {

// The deliveries with triggers of their own, created before our connection opens.
class WrittenRows : public dstest::BothEnginesTest<> {
public:
    void SetUp() override
    {
        {
            fbtest::RawConnection ddl(store.Path());
            for (const QString& sql : Ddl()) {
                ddl.Execute(sql);
            }
        }
        StoreTest::SetUp();
    }

    virtual QStringList Ddl() const
    {
        // an empty sell-by term is a week, on insert and on update alike
        return {QStringLiteral("create trigger PRODUCTION_TERM for PRODUCTION before insert or update as "
                               "begin if (new.SROKREAL is null) then new.SROKREAL = 7; end")};
    }

    QString Cell(const char* field) const
    {
        const int f = query.FieldByName(QString::fromLatin1(field))->Index();
        return query.IsNull(query.CurrentRow(), f) ? QStringLiteral("<null>")
                                                   : query.Value(query.CurrentRow(), f).toString();
    }

    QStringList OnServer(int kodtov, int kodpostavsc, const char* columns = "KOLIC, SROKREAL")
    {
        return dstest::Rows(*raw,
                            QStringLiteral("select %1 from PRODUCTION where KODTOV = ? and KODPOSTAVSC = ?")
                                .arg(QString::fromLatin1(columns)),
                            {kodtov, kodpostavsc});
    }

    void Set(const char* field, const QString& text) { query.FieldByName(QString::fromLatin1(field))->SetText(text); }

    // A new delivery of goods 7 from this supplier, quantity 10, posted to the cache.
    void AppendDelivery(int kodpostavsc)
    {
        query.Append();
        Set("KODTOV", QStringLiteral("7"));
        Set("KODPOSTAVSC", QString::number(kodpostavsc));
        Set("KOLIC", QStringLiteral("10"));
        query.Post();
    }

    // The current row's quantity changed and posted to the cache.
    void PostKolic(const char* kolic)
    {
        Set("KOLIC", QString::fromLatin1(kolic));
        query.Post();
    }
};

TEST_P(WrittenRows, ARowATriggerChangedPostsAgainAndShowsTheServersValues)
{
    query.Open();

    // a new delivery with no term: the trigger gives it one
    AppendDelivery(9001);
    ASSERT_NO_THROW(Apply());
    EXPECT_EQ(Cell("SROKREAL"), QStringLiteral("7"));
    EXPECT_EQ(query.UpdateStatus(query.CurrentRow()), TUpdateStatus::usUnmodified);

    // the same row edited again: no conflict with what the trigger wrote
    PostKolic("11");
    ASSERT_NO_THROW(Apply());
    EXPECT_EQ(OnServer(7, 9001), QStringList{QStringLiteral("11|7")});

    // a modification that empties the term: the trigger fills it again
    Set("SROKREAL", QString());
    Set("KOLIC", QStringLiteral("12"));
    query.Post();
    ASSERT_NO_THROW(Apply());
    EXPECT_EQ(Cell("SROKREAL"), QStringLiteral("7"));
    PostKolic("13");
    ASSERT_NO_THROW(Apply());
    EXPECT_EQ(OnServer(7, 9001), QStringList{QStringLiteral("13|7")});
}

// A column that the update statements leave out takes its default on insert; a refresh statement
// that reads it shows it, and the check that reads it finds the row unchanged at its next post.
class DefaultedColumn : public WrittenRows {
public:
    QStringList Ddl() const override
    {
        return {QStringLiteral("alter table PRODUCTION add SKLAD_ZONE varchar(10) default 'зал'")};
    }

    void SetUp() override
    {
        WrittenRows::SetUp();
        QStringList refresh = update.RefreshSQL();
        // the column read back beside the five that are written
        refresh[0] = QStringLiteral("Select \"PRODUCTION\".\"SKLAD_ZONE\", ");
        update.SetRefreshSQL(refresh);
    }
};

TEST_P(DefaultedColumn, ANewRowShowsTheDefaultAndPostsAgain)
{
    query.Open();
    AppendDelivery(9002);
    ASSERT_NO_THROW(Apply());
    EXPECT_EQ(Cell("SKLAD_ZONE"), QStringLiteral("зал"));

    PostKolic("11");
    ASSERT_NO_THROW(Apply());
    EXPECT_EQ(OnServer(7, 9002, "KOLIC, SKLAD_ZONE"), QStringList{QStringLiteral("11|зал")});
}

// A trigger that moves a new row to another key: the row is not found again by what was written,
// so it keeps what was typed; its next post fails as a row gone and writes nothing over the row
// the trigger made.
class MovedKey : public WrittenRows {
public:
    QStringList Ddl() const override
    {
        return {QStringLiteral("create trigger PRODUCTION_MOVE for PRODUCTION before insert as "
                               "begin new.KODPOSTAVSC = new.KODPOSTAVSC + 1000; end")};
    }
};

TEST_P(MovedKey, TheRowKeepsWhatWasTypedAndItsNextPostFails)
{
    query.Open();
    AppendDelivery(9003);
    ASSERT_NO_THROW(Apply());
    EXPECT_EQ(Cell("KODPOSTAVSC"), QStringLiteral("9003"));
    EXPECT_EQ(OnServer(7, 10003), QStringList{QStringLiteral("10|<null>")});

    PostKolic("11");
    EXPECT_THROW(Apply(), DatabaseError);
    EXPECT_EQ(OnServer(7, 10003), QStringList{QStringLiteral("10|<null>")});
    EXPECT_TRUE(OnServer(7, 9003).isEmpty());
}

SKLAD_ON_BOTH_ENGINES(WrittenRows);
SKLAD_ON_BOTH_ENGINES(DefaultedColumn);
SKLAD_ON_BOTH_ENGINES(MovedKey);

} // namespace
