// Checking a whole pass of an apply at once by the server's write counters: which statements
// qualify, and that no pass in which some statement touched no row is ever accepted.

#include <cstdlib>
#include <functional>

#include "platform/db/write/PassCheck.h"
#include "tests/db/dataset_fixture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/FbServer.h"

using dstest::Rows;

namespace {

// ---- which statements qualify

struct ShapeCase {
    const char* text;
    PassCheck::Kind kind;
    const char* table; // nullptr: must be refused
    // Compared as a set, so the order of the conditions in the statement does not matter. Left
    // empty for refused statements, where it is not read.
    QStringList columns;
};

TEST(PassCheckShape, OnlyPlainStatementsByEqualityQualify)
{
    using K = PassCheck::Kind;
    const ShapeCase cases[] = {
        {"update \"PRODUCTION\"\nset\n  \"PRODUCTION\".\"KOLIC\" = ?,\n  \"PRODUCTION\".\"KODTOV\" = ?\nwhere\n"
         "  \"PRODUCTION\".\"KODTOV\" = ? and\n  \"PRODUCTION\".\"KODPOSTAVSC\" = ?",
         K::Modify,
         "PRODUCTION",
         {"KODTOV", "KODPOSTAVSC"}},
        {"delete from production -- by key\n where /* both */ kodtov = :OLD_KODTOV and :\"OLD_P\" = Kodpostavsc",
         K::Delete,
         "PRODUCTION",
         {"KODTOV", "KODPOSTAVSC"}},
        {"update \"a\"\"b\" set \"x\" = 'it''s', y = null, z = 5 where \"a\"\"b\".\"id\" = ?",
         K::Modify,
         "a\"b",
         {"id"}},
        {"delete from T where ID = ? or ID = ?", K::Delete, nullptr, {}},
        {"delete from T where (ID = ?)", K::Delete, nullptr, {}},
        {"delete from T where ID = ? returning ID", K::Delete, nullptr, {}},
        {"delete from T where ID = ? rows 1", K::Delete, nullptr, {}},
        {"delete from T where ID > ?", K::Delete, nullptr, {}},
        {"delete from T where ID = 5", K::Delete, nullptr, {}},
        {"delete from T where U.ID = ?", K::Delete, nullptr, {}},
        {"delete from T x where x.ID = ?", K::Delete, nullptr, {}},
        {"delete from T", K::Delete, nullptr, {}},
        {"update T set A = F(?) where ID = ?", K::Modify, nullptr, {}},
        {"update T set A = A + 1 where ID = ?", K::Modify, nullptr, {}},
        {"update T set A = ? where ID = ?", K::Delete, nullptr, {}},
        {"delete from T where ID = ? and N = 'x", K::Delete, nullptr, {}},
        {"delete from T where ID = ? /* open", K::Delete, nullptr, {}},
        {"delete from T where ID = ?; delete from U where ID = ?", K::Delete, nullptr, {}},
        {"execute block as begin delete from T; end", K::Delete, nullptr, {}},
    };
    for (const ShapeCase& c : cases) {
        const auto shape = PassCheck::Parse(QString::fromUtf8(c.text), c.kind);
        if (!c.table) {
            EXPECT_FALSE(shape) << c.text;
            continue;
        }
        ASSERT_TRUE(shape) << c.text;
        EXPECT_EQ(shape->table, QString::fromUtf8(c.table)) << c.text;
        EXPECT_EQ(shape->whereColumns, std::set<QString>(c.columns.begin(), c.columns.end())) << c.text;
    }
}

TEST(PassCheckCounters, OnlyTheExpectedCounterMayMoveAndByExactlyTheStatementsRun)
{
    using K = PassCheck::Kind;
    const int upd = 26, del = 27, ins = 25; // the server's info items
    const PassCheck::Counters before = {{{upd, 128}, 5}, {{del, 130}, 1}};
    struct Case {
        PassCheck::Counters after;
        std::uint64_t run;
        bool accepted;
    } cases[] = {
        {{{{upd, 128}, 8}, {{del, 130}, 1}}, 3, true},
        {{{{upd, 128}, 8}, {{del, 130}, 1}}, 4, false},                  // one statement missed
        {{{{upd, 128}, 8}, {{del, 130}, 2}}, 3, false},                  // another table's counter moved
        {{{{upd, 128}, 8}, {{del, 130}, 1}, {{ins, 128}, 1}}, 3, false}, // another kind on the table
        {{{{upd, 128}, 8}, {{del, 130}, 1}, {{upd, 140}, 1}}, 3, false}, // a table new to the reply
        {{{{upd, 128}, 5}, {{del, 130}, 1}}, 0, false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(PassCheck::OnlyMoved(before, cases[i].after, K::Modify, 128, cases[i].run), cases[i].accepted) << i;
    }
    EXPECT_FALSE(PassCheck::OnlyMoved(before, cases[0].after, K::Delete, 128, 3));
    EXPECT_FALSE(PassCheck::OnlyMoved(before, cases[0].after, K::Modify, 130, 3));
}

// ---- the apply over a real store

class PassCheckApplyTest : public dstest::StoreTest {};

TEST_F(PassCheckApplyTest, DeliveriesAndGoodsArePassedAtOnceAndWritten)
{
    // With a minimum of one row, even the single-row passes of this test are long enough to be
    // checked by the counters.
    query.SetPassCheckMinRows(1);
    table.SetPassCheckMinRows(1);
    query.Open();
    Locate(query, "KODTOV", 1, "KODPOSTAVSC", 101);
    query.Delete();
    Locate(query, "KODTOV", 2, "KODPOSTAVSC", 101);
    query.FieldByName("KOLIC")->SetText("7");
    query.Post();
    table.Open();
    Locate(table, "KODTOV", 1);
    table.FieldByName("CENA")->SetText("50");
    table.Post();
    Locate(table, "KODTOV", 2);
    table.Delete();

    Apply();
    tr.Commit();
    // Deletions and modifications are separate passes, so one of each makes two for either
    // dataset.
    EXPECT_EQ(query.PassesCheckedAtOnce(), 2);
    EXPECT_EQ(table.PassesCheckedAtOnce(), 2);
    EXPECT_TRUE(Rows(*raw, "select 1 from PRODUCTION where KODTOV = 1 and KODPOSTAVSC = 101").isEmpty());
    EXPECT_EQ(Rows(*raw, "select KOLIC from PRODUCTION where KODTOV = 2 and KODPOSTAVSC = 101"), QStringList{"7"});
    EXPECT_EQ(Rows(*raw, "select 1 from TOVARY where KODTOV = 1 and CENA = 50"), QStringList{"1"});
    EXPECT_TRUE(Rows(*raw, "select 1 from TOVARY where KODTOV = 2").isEmpty());
}

// A check constraint is kept by the server as a trigger too, one that only reads.
TEST_F(PassCheckApplyTest, ACheckConstraintLeavesTheTableQualified)
{
    // Both a modification and a deletion are made on this table, so the count of 2 below shows
    // that the constraint disqualifies neither kind. The new value 5 satisfies N > 0, so the
    // constraint itself does not stop the update.
    raw->Execute("create table CHECKED (ID integer not null primary key, N integer check (N > 0))");
    raw->Execute("insert into CHECKED (ID, N) values (1, 1)");
    raw->Execute("insert into CHECKED (ID, N) values (2, 2)");
    table.SetTableName("CHECKED");
    table.SetPassCheckMinRows(1);
    table.Open();
    Locate(table, "ID", 1);
    table.FieldByName("N")->SetText("5");
    table.Post();
    Locate(table, "ID", 2);
    table.Delete();
    Apply();
    tr.Commit();
    EXPECT_EQ(table.PassesCheckedAtOnce(), 2);
    EXPECT_EQ(Rows(*raw, "select ID, N from CHECKED"), QStringList{"1|5"});
}

// Embedded, a short pass is checked row by row, which costs less there than the decision; a
// long one at once.
TEST_F(PassCheckApplyTest, ByDefaultOnlyLongPassesAreCheckedAtOnceEmbedded)
{
    // The test works on both sides of this limit: 1023 modified rows must leave the count at 0,
    // and 1024 must raise it to 1, so the limit itself already counts as long.
    const int many = query.PassCheckMinRows();
    ASSERT_EQ(many, 1024);
    raw->Execute("execute block as declare i integer = 0; begin "
                 "while (i < 1100) do begin insert into PRODUCTION (KODTOV, KODPOSTAVSC, KOLIC) values (32000, :i, 1); "
                 "i = i + 1; end end");
    query.Open();
    // Fetches to the end, so that RecordCount is the full number of rows and MoveTo can reach each
    // row the loops below use.
    query.Last();
    ASSERT_GE(query.RecordCount(), many);
    for (int r = 0; r < many - 1; ++r) {
        query.MoveTo(r);
        query.FieldByName("KOLIC")->SetText("20002");
        query.Post();
    }
    Apply();
    EXPECT_EQ(query.PassesCheckedAtOnce(), 0);
    for (int r = 0; r < many; ++r) {
        query.MoveTo(r);
        // A value other than the first round's 20002, so that the final count of 1024 can come
        // only from the second apply.
        query.FieldByName("KOLIC")->SetText("20003");
        query.Post();
    }
    Apply();
    tr.Commit();
    EXPECT_EQ(query.PassesCheckedAtOnce(), 1);
    EXPECT_EQ(Rows(*raw, "select count(*) from PRODUCTION where KOLIC = 20003"), QStringList{QString::number(many)});
}

// A pass where some statement finds no row, in setups where the other statements could make
// the counters balance if the check trusted them blindly.
struct MissCase {
    const char* name;
    QStringList setup;     // through the second attachment, before the open
    const char* table;     // the TIBTable's table, or nullptr for the deliveries query
    const char* modifySql; // replaces the query's ModifySQL when given
    std::function<void(dstest::StoreTest&, TIBCustomDataSet&)> edit;
    const char* meanwhile; // another user's change, committed before the apply
    const char* look;      // the rows to compare
};

// GoogleTest picks this up to print the parameter; without it a failure would show the bytes of
// the struct.
void PrintTo(const MissCase& c, std::ostream* os)
{
    *os << c.name;
}

class PassCheckMissTest : public dstest::BothEnginesTest<std::tuple<MissCase, dstest::Engine>> {
protected:
    PassCheckMissTest() : BothEnginesTest(false) {}
};

// Locate comes first because a field writes to the current row. SetText starts the edit and Post
// puts it among the pending changes; nothing is sent to the server until the apply.
void SetKolic(dstest::StoreTest& t, TIBCustomDataSet& ds, int kodtov, int kodpostavsc, const char* value)
{
    t.Locate(ds, "KODTOV", kodtov, "KODPOSTAVSC", kodpostavsc);
    ds.FieldByName("KOLIC")->SetText(value);
    ds.Post();
}

// Exactly one of the two loops runs, depending on remove. Deletion always takes row 0, since a
// deleted row leaves the buffer and the next one moves up. Modification writes 1000 + r, which
// differs from every starting KOLIC (111 to 164), so each row really changes.
void EveryRow(TIBCustomDataSet& ds, bool remove)
{
    ds.Last();
    while (ds.RecordCount() > 0 && remove) {
        ds.MoveTo(0);
        ds.Delete();
    }
    for (int r = 0; !remove && r < ds.RecordCount(); ++r) {
        ds.MoveTo(r);
        ds.FieldByName("KOLIC")->SetText(QString::number(1000 + r));
        ds.Post();
    }
}

TEST_P(PassCheckMissTest, TheApplyFailsAndNothingOfItStays)
{
    const MissCase& c = std::get<MissCase>(GetParam());
    for (int t = 1; t <= 6; ++t) {
        for (int p = 101; p <= 104; ++p) {
            raw->Execute("insert into PRODUCTION (KODTOV, KODPOSTAVSC, KOLIC) values (?, ?, ?)", {t, p, t * 10 + p});
        }
    }
    for (const QString& sql : c.setup) {
        raw->Execute(sql);
    }
    TIBCustomDataSet* ds = &query;
    if (c.table) {
        table.SetTableName(c.table);
        ds = &table;
    }
    if (c.modifySql) {
        update.SetModifySQL({c.modifySql});
    }
    // Without a refresh statement the query writes its rows without reading them back first, so
    // that only the counters can catch the row that is gone. The table always reads them back.
    update.SetRefreshSQL({});
    ds->SetPassCheckMinRows(1);
    ds->Open();
    c.edit(*this, *ds);
    raw->Execute(c.meanwhile);
    const QStringList before = Rows(*raw, c.look);

    try {
        Apply();
        FAIL() << "the apply reported success";
    } catch (const DatabaseError& e) {
        if (c.table) {
            EXPECT_EQ(e.SqlState(), "40001") << e.what();
        } else {
            EXPECT_NE(std::string(e.what()).find("не найдена"), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(ds->PassesCheckedAtOnce(), 0);
    QStringList ours;
    for (const QVariantList& row : fbtest::Query(db, tr, c.look)) {
        QStringList cells;
        for (const QVariant& v : row) {
            cells << (v.isNull() ? QStringLiteral("<null>") : v.toString());
        }
        ours << cells.join(u'|');
    }
    EXPECT_EQ(ours, before) << "the attempt is undone in our transaction";
    ds->Close();
    tr.Commit();
    EXPECT_EQ(Rows(*raw, c.look), before) << "nothing of the attempt is durable";
}

const char* const kLookProduction = "select KODTOV, KODPOSTAVSC, KOLIC from PRODUCTION order by 1, 2";
const char* const kDeleteOne = "delete from PRODUCTION where KODTOV = 4 and KODPOSTAVSC = 102";

const MissCase kMissCases[] = {
    MissCase{"QueryModifiesManyOneGoneMeanwhile",
             {},
             nullptr,
             nullptr,
             [](dstest::StoreTest&, TIBCustomDataSet& ds) { EveryRow(ds, false); },
             kDeleteOne,
             kLookProduction},
    MissCase{"QueryDeletesManyOneGoneMeanwhile",
             {},
             nullptr,
             nullptr,
             [](dstest::StoreTest&, TIBCustomDataSet& ds) { EveryRow(ds, true); },
             kDeleteOne,
             kLookProduction},
    MissCase{"TableModifiesManyOneGoneMeanwhile",
             {},
             "PRODUCTION",
             nullptr,
             [](dstest::StoreTest&, TIBCustomDataSet& ds) { EveryRow(ds, false); },
             kDeleteOne,
             kLookProduction},
    MissCase{"TableDeletesManyOneGoneMeanwhile",
             {},
             "PRODUCTION",
             nullptr,
             [](dstest::StoreTest&, TIBCustomDataSet& ds) { EveryRow(ds, true); },
             kDeleteOne,
             kLookProduction},
    // the first statement finds the four rows of goods 1, the other three none: four in all
    MissCase{"WhereIsNotAUniqueKey",
             {},
             nullptr,
             "update PRODUCTION set KOLIC = :KOLIC where KODTOV = :OLD_KODTOV",
             [](dstest::StoreTest& t, TIBCustomDataSet& ds) {
                 SetKolic(t, ds, 1, 101, "1");
                 SetKolic(t, ds, 4, 101, "2");
                 SetKolic(t, ds, 4, 102, "3");
                 SetKolic(t, ds, 4, 103, "4");
             },
             "delete from PRODUCTION where KODTOV = 4",
             kLookProduction},
    // the trigger's update of another row makes up for the row that is gone
    MissCase{"UserTriggerWritesAnotherRow",
             {"create trigger PRODUCTION_BU for PRODUCTION before update as begin "
              "if (new.KOLIC = -1) then update PRODUCTION set KOLIC = KOLIC where KODTOV = 6 and KODPOSTAVSC = 104; "
              "end"},
             nullptr,
             nullptr,
             [](dstest::StoreTest& t, TIBCustomDataSet& ds) {
                 SetKolic(t, ds, 1, 101, "-1");
                 SetKolic(t, ds, 4, 102, "2");
             },
             kDeleteOne,
             kLookProduction},
    // deleting node 1 cascades to node 2, making up for node 3 that is gone
    MissCase{"SelfReferencingCascade",
             {"create table NODES (ID integer not null primary key, PARENT integer "
              "references NODES (ID) on delete cascade)",
              "insert into NODES (ID, PARENT) values (1, null)", "insert into NODES (ID, PARENT) values (2, 1)",
              "insert into NODES (ID, PARENT) values (3, null)", "insert into NODES (ID, PARENT) values (4, null)"},
             "NODES",
             nullptr,
             [](dstest::StoreTest& t, TIBCustomDataSet& ds) {
                 t.Locate(ds, "ID", 1);
                 ds.Delete();
                 t.Locate(ds, "ID", 3);
                 ds.Delete();
             },
             "delete from NODES where ID = 3",
             "select ID, PARENT from NODES order by ID"},
};

std::string MissName(const ::testing::TestParamInfo<std::tuple<MissCase, dstest::Engine>>& info)
{
    return std::string(std::get<MissCase>(info.param).name);
}

// Over a server the statements that find no row run many to a block, which must tell which.
INSTANTIATE_TEST_SUITE_P(Cases, PassCheckMissTest,
                         ::testing::Combine(::testing::ValuesIn(kMissCases),
                                            ::testing::Values(dstest::Engine::Embedded)),
                         MissName);
INSTANTIATE_TEST_SUITE_P(ServedCases, PassCheckMissTest,
                         ::testing::Combine(::testing::ValuesIn(kMissCases), ::testing::Values(dstest::Engine::Served)),
                         MissName);

// ---- over a server: the counters come over the network, and a pass is checked at once early

class ServedPassCheckTest : public dstest::ServedStoreTest {
protected:
    void SetUp() override
    {
        ServedStoreTest::SetUp();
        raw->Execute("execute block as declare i integer = 0; begin "
                     "while (i < 40) do begin insert into PRODUCTION (KODTOV, KODPOSTAVSC, KOLIC) values (1, :i, :i); "
                     "i = i + 1; end end");
        query.Open();
        query.Last();
    }
    void TearDown() override
    {
        ServedStoreTest::TearDown();
        if (tr.Active()) {
            tr.Rollback();
        }
        db.Close();
    }
    // The counters check the passes of a post that goes one statement a row; in blocks each
    // statement's rows are counted inside the block.
    fbtest::ScopedEnv perRow{"SKLAD_BATCH", "off"};

    // Modifies the first 20 rows and deletes the last 20.
    void Edit()
    {
        for (int r = 0; r < 20; ++r) {
            query.MoveTo(r);
            query.FieldByName("KOLIC")->SetText(QString::number(500 + r));
            query.Post();
        }
        for (int r = 0; r < 20; ++r) {
            query.MoveTo(20);
            query.Delete();
        }
    }
};

TEST_F(ServedPassCheckTest, TwentyRowsArePassedAtOnce)
{
    EXPECT_EQ(query.PassCheckMinRows(), 16);
    Edit();
    Apply();
    tr.Commit();
    EXPECT_EQ(query.PassesCheckedAtOnce(), 2);
    EXPECT_EQ(Rows(*raw, "select count(*), min(KOLIC), max(KOLIC) from PRODUCTION"), QStringList{"20|500|519"});
}

TEST_F(ServedPassCheckTest, ARowGoneMeanwhileFailsTheApply)
{
    Edit();
    raw->Execute("delete from PRODUCTION where KODTOV = 1 and KODPOSTAVSC = 25");
    const QStringList before = Rows(*raw, kLookProduction);
    EXPECT_THROW(Apply(), DatabaseError);
    EXPECT_EQ(query.PassesCheckedAtOnce(), 0);
    query.Close();
    tr.Commit();
    EXPECT_EQ(Rows(*raw, kLookProduction), before);
}

} // namespace
