// A row that another client changed or deleted after this dataset read it: its modification or
// deletion fails the apply instead of writing over the other's change, nothing of the attempt
// stays, and the cancel that follows shows the row as the server holds it. Values compare as they
// are stored, whatever the column's collation calls equal. From the check to the commit the rows
// are held: another client cannot change them in between. Every result is looked at from the
// second attachment.

#include "tests/db/dataset_fixture.h"

using dstest::Rows;

namespace {

// A column whose collation makes nothing of a name's case.
const char* const kCaseInsensitive = "varchar(20) character set UTF8 collate UNICODE_CI";

// The table's memo is left out where its rows are checked many at a time: a memo is compared by
// its contents, which one statement for many rows cannot do, so such a table is checked row by row.
QString CreateWide(bool memo)
{
    return QStringLiteral("create table WIDE (ID integer not null primary key, S smallint, I integer, B bigint, "
                          "N numeric(9,2), N18 numeric(18,4), F float, D double precision, DT date, T time, "
                          "TS timestamp, C char(10), V varchar(20), %1BL boolean, NM %2, NOTE varchar(20))")
        .arg(memo ? QStringLiteral("M blob sub_type text, ") : QString(), kCaseInsensitive);
}
QString InsertWide(int id, bool memo)
{
    return QStringLiteral("insert into WIDE (ID, S, I, B, N, N18, F, D, DT, T, TS, C, V, %2BL, NM, NOTE) values "
                          "(%1, 5, 70000, 9000000000, 12.5, 123456789.1234, 1.5, 2.25, '2024-03-01', "
                          "'10:20:30', '2024-03-01 10:20:30', 'ab', 'xy', %3true, 'ivanov', null)")
        .arg(id)
        .arg(memo ? QStringLiteral("M, ") : QString(), memo ? QStringLiteral("'memo text', ") : QString());
}
const char* const kLook = "select * from WIDE order by ID";

struct Case {
    const char* name;
    const char* meanwhile; // the other client's change to row 1, committed before the apply
    bool deleteRow;        // this dataset deletes row 1 (and row 3), else sets its NOTE
    bool conflict;
    bool memo = false; // the case needs the memo column
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

// Each case with the rows read back one at a time and, where the table allows it, many in one
// statement. Row 1 is the one the other client touches; beside it row 2 is modified and, with a
// deletion, row 3 deleted, so that every pass holds more than one row and none of them may be
// written when row 1 fails.
class ConflictTest : public dstest::BothEnginesTest<std::tuple<Case, int, dstest::Engine>> {
protected:
    ConflictTest() : BothEnginesTest(false) {}

    bool Batched() const { return std::get<1>(GetParam()) > 1; }

    void OpenWide()
    {
        const bool memo = !Batched();
        raw->Execute(CreateWide(memo));
        raw->Execute(InsertWide(1, memo));
        raw->Execute(InsertWide(3, memo));
        raw->Execute("insert into WIDE (ID, NOTE) values (2, 'second')");
        table.SetTableName("WIDE");
        table.SetCheckBatchRows(std::get<1>(GetParam()));
        table.Open();
    }

    void Change(bool deleteRow)
    {
        Locate(table, "ID", 1);
        if (deleteRow) {
            table.Delete();
            Locate(table, "ID", 3);
            table.Delete();
        } else {
            table.FieldByName("NOTE")->SetText("ours");
            table.Post();
        }
    }
};

TEST_P(ConflictTest, AChangedRowFailsThePostAndIsReadAgain)
{
    const Case& c = std::get<0>(GetParam());
    OpenWide();
    // an untouched row edited beside it, which must not be written either
    Locate(table, "ID", 2);
    table.FieldByName("NOTE")->SetText("ours 2");
    table.Post();
    Change(c.deleteRow);
    raw->Execute(c.meanwhile);
    const QStringList server = Rows(*raw, kLook);

    const char* const notes = "select ID, NOTE from WIDE order by ID";
    if (!c.conflict) {
        Apply();
        tr.CommitRetaining();
        const QStringList expected =
            c.deleteRow ? QStringList{"2|ours 2"} : QStringList{"1|ours", "2|ours 2", "3|<null>"};
        EXPECT_EQ(Rows(*raw, notes), expected);
        return;
    }
    try {
        Apply();
        FAIL() << "the apply reported success";
    } catch (const DatabaseError& e) {
        EXPECT_NE(dynamic_cast<const ConflictError*>(&e), nullptr) << e.what();
    }
    table.CancelUpdates();
    tr.CommitRetaining();
    EXPECT_EQ(Rows(*raw, kLook), server) << "the other's change is kept and nothing of ours is";

    // the dataset now shows the row as the server has it (or no longer has it)
    const bool gone = Rows(*raw, "select 1 from WIDE where ID = 1").isEmpty();
    EXPECT_EQ(table.RecordCount(), gone ? 2 : 3);
    if (gone) {
        for (int r = 0; r < table.RecordCount(); ++r) {
            EXPECT_NE(table.Value(r, 0).toInt(), 1) << "a row the other deleted leaves the dataset";
        }
        return;
    }
    Locate(table, "ID", 1);
    TIBTable fresh;
    fresh.SetDatabase(&db);
    fresh.SetTransaction(&tr);
    fresh.SetTableName("WIDE");
    fresh.Open();
    Locate(fresh, "ID", 1);
    for (int f = 0; f < table.FieldCount(); ++f) {
        EXPECT_EQ(table.Value(table.CurrentRow(), f), fresh.Value(fresh.CurrentRow(), f))
            << "the row shows what the server holds: " << table.Fields(f)->FieldName().toStdString();
    }
    fresh.Close();

    // the same change made again now posts
    Change(c.deleteRow);
    Apply();
    tr.CommitRetaining();
    if (c.deleteRow) {
        EXPECT_EQ(Rows(*raw, "select ID from WIDE order by ID"), QStringList{"2"});
    } else {
        EXPECT_EQ(Rows(*raw, "select NOTE from WIDE where ID = 1"), QStringList{"ours"});
    }
}

const Case kCases[] = {
    {"Smallint", "update WIDE set S = 6 where ID = 1", false, true},
    {"Integer", "update WIDE set I = 70001 where ID = 1", false, true},
    {"Bigint", "update WIDE set B = 9000000001 where ID = 1", false, true},
    {"Numeric", "update WIDE set N = 12.51 where ID = 1", false, true},
    {"NumericAtItsScale", "update WIDE set N = 12.50 where ID = 1", false, false},
    {"Numeric18", "update WIDE set N18 = 123456789.1235 where ID = 1", false, true},
    {"Float", "update WIDE set F = 1.75 where ID = 1", false, true},
    {"Double", "update WIDE set D = 2.26 where ID = 1", false, true},
    {"Date", "update WIDE set DT = '2024-03-02' where ID = 1", false, true},
    {"Time", "update WIDE set T = '10:20:31' where ID = 1", false, true},
    {"Timestamp", "update WIDE set TS = '2024-03-01 10:20:31' where ID = 1", false, true},
    {"Char", "update WIDE set C = 'ac' where ID = 1", false, true},
    {"CharPaddedAlike", "update WIDE set C = 'ab      ' where ID = 1", false, false},
    // a VARCHAR keeps its blanks: the write of the row as read would take them away
    {"VarcharWithTrailingBlanks", "update WIDE set V = 'xy   ' where ID = 1", false, true},
    {"CaseOfANameTheCollationIgnores", "update WIDE set NM = 'Ivanov' where ID = 1", false, true},
    {"DeleteOfARowWhoseNameCaseChanged", "update WIDE set NM = 'IVANOV' where ID = 1", true, true},
    {"Varchar", "update WIDE set V = 'xz' where ID = 1", false, true},
    {"Memo", "update WIDE set M = 'memo text!' where ID = 1", false, true, true},
    {"MemoRewrittenAlike", "update WIDE set M = 'memo text' where ID = 1", false, false, true},
    {"Boolean", "update WIDE set BL = false where ID = 1", false, true},
    {"ValueToNull", "update WIDE set I = null where ID = 1", false, true},
    {"NullToValue", "update WIDE set NOTE = 'theirs' where ID = 1", false, true},
    {"MemoToNull", "update WIDE set M = null where ID = 1", false, true, true},
    {"TheKey", "update WIDE set ID = 4 where ID = 1", false, true},
    {"RowDeleted", "delete from WIDE where ID = 1", false, true},
    {"DeleteOfAChangedRow", "update WIDE set I = 1 where ID = 1", true, true},
    {"DeleteOfARowToNull", "update WIDE set DT = null where ID = 1", true, true},
    {"DeleteOfADeletedRow", "delete from WIDE where ID = 1", true, true},
    {"DeleteOfARowRewrittenAlike", "update WIDE set I = I where ID = 1", true, false},
};

std::vector<Case> WithoutMemo()
{
    std::vector<Case> out;
    for (const Case& c : kCases) {
        if (!c.memo) {
            out.push_back(c);
        }
    }
    return out;
}

// Over a server the rows are read back in batches wherever the table allows it; one at a time
// only where it does not (a memo), and for a row gone or moved to another key.
std::vector<Case> ServedOneByOne()
{
    std::vector<Case> out;
    for (const Case& c : kCases) {
        const std::string name = c.name;
        if (c.memo || name == "RowDeleted" || name == "TheKey") {
            out.push_back(c);
        }
    }
    return out;
}

std::string CaseName(const ::testing::TestParamInfo<std::tuple<Case, int, dstest::Engine>>& info)
{
    return std::string(std::get<0>(info.param).name);
}

using dstest::Engine;
using ::testing::Combine;
using ::testing::Values;
using ::testing::ValuesIn;

INSTANTIATE_TEST_SUITE_P(OneByOne, ConflictTest, Combine(ValuesIn(kCases), Values(1), Values(Engine::Embedded)),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(Batched, ConflictTest, Combine(ValuesIn(WithoutMemo()), Values(16), Values(Engine::Embedded)),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(ServedOneByOne, ConflictTest,
                         Combine(ValuesIn(ServedOneByOne()), Values(1), Values(Engine::Served)), CaseName);
INSTANTIATE_TEST_SUITE_P(ServedBatched, ConflictTest,
                         Combine(ValuesIn(WithoutMemo()), Values(16), Values(Engine::Served)), CaseName);

class DeliveriesConflictTest : public dstest::BothEnginesTest<> {};

// Many rows read back in batches: only the rows changed meanwhile are read again, the others
// keep what they were read as (the other's change to a row not edited here stays unseen).
TEST_P(DeliveriesConflictTest, OnlyTheRowsFoundChangedAreReadAgain)
{
    raw->Execute("execute block as declare i integer = 0; begin while (i < 700) do begin "
                 "insert into PRODUCTION (KODTOV, KODPOSTAVSC, KOLIC) values (30000, :i, 1); i = i + 1; end end");
    query.SetCheckBatchRows(64);
    query.Open();
    query.Last();
    std::vector<int> rowOf(700, -1);
    for (int r = 0; r < query.RecordCount(); ++r) {
        if (query.Value(r, 0).toInt() == 30000) {
            rowOf[static_cast<std::size_t>(query.Value(r, 1).toInt())] = r;
        }
    }
    for (int k = 0; k < 700; k += 2) {
        query.MoveTo(rowOf[static_cast<std::size_t>(k)]);
        query.FieldByName("SROKREAL")->SetText("9");
        query.Post();
    }
    // rows 100 and 650 edited here and changed there, 101 changed there only, 300 deleted there
    raw->Execute("update PRODUCTION set KOLIC = 5 where KODTOV = 30000 and KODPOSTAVSC in (100, 101, 650)");
    raw->Execute("delete from PRODUCTION where KODTOV = 30000 and KODPOSTAVSC = 300");
    const QStringList server = Rows(*raw, "select * from PRODUCTION order by 1, 2");
    EXPECT_THROW(Apply(), ConflictError);
    query.CancelUpdates();
    tr.CommitRetaining();
    EXPECT_EQ(Rows(*raw, "select * from PRODUCTION order by 1, 2"), server);

    QMap<int, int> kolic;
    for (int r = 0; r < query.RecordCount(); ++r) {
        if (query.Value(r, 0).toInt() == 30000) {
            kolic.insert(query.Value(r, 1).toInt(), query.Value(r, 2).toInt());
        }
    }
    EXPECT_EQ(kolic.size(), 699);
    EXPECT_FALSE(kolic.contains(300));
    EXPECT_EQ(kolic.value(100), 5);
    EXPECT_EQ(kolic.value(650), 5);
    EXPECT_EQ(kolic.value(101), 1) << "a row not edited here is not read again";
    EXPECT_EQ(kolic.value(102), 1);
}

// Another client's uncommitted change holds the row: the post fails at once on the lock, as
// before, and nothing is written.
TEST_P(DeliveriesConflictTest, ALockedRowFailsAtOnce)
{
    query.Open();
    Locate(query, "KODTOV", 1, "KODPOSTAVSC", 101);
    query.FieldByName("KOLIC")->SetText("1");
    query.Post();
    const QStringList before = Rows(*raw, "select * from PRODUCTION order by 1, 2");
    raw->Begin();
    raw->Execute("update PRODUCTION set KOLIC = 2 where KODTOV = 1 and KODPOSTAVSC = 101");
    try {
        Apply();
        FAIL() << "the apply reported success";
    } catch (const DatabaseError& e) {
        EXPECT_TRUE(e.HasCode(335544336) || e.HasCode(335544451)) << e.what();
        EXPECT_EQ(e.RowKey(), "KODTOV=1, KODPOSTAVSC=101") << "the failure names the row held";
    }
    raw->Rollback();
    query.CancelUpdates();
    tr.CommitRetaining();
    EXPECT_EQ(Rows(*raw, "select * from PRODUCTION order by 1, 2"), before);
}

// Another till acts at the moment between this post's check of its rows and their write: it
// changes the first row, from its own attachment, and commits. What each is told must be what the
// server holds: the other's change told committed stays and this post fails, or the other is
// refused and this post is saved. Since the check holds the rows it read, the other is refused.
class OtherTillAtTheMark : public dstest::ServerWaiter {
public:
    OtherTillAtTheMark(fbtest::RawConnection& raw, bool served) : m_raw(raw), m_served(served) {}
    bool WaitsForServer() const override { return m_served; }
    void Reached(progress::Mark mark) override
    {
        if (mark != progress::Mark::RowsHeld || reached) {
            return;
        }
        reached = true;
        try {
            m_raw.Execute("update PRODUCTION set KOLIC = 7 where KODTOV = 1 and KODPOSTAVSC = 0");
            saved = true;
        } catch (const DatabaseError& e) {
            refusal = e.SqlState();
        }
    }
    bool reached = false;
    bool saved = false;
    std::string refusal;

private:
    fbtest::RawConnection& m_raw;
    bool m_served;
};

struct GapCase {
    const char* name;
    bool table;  // the reference table's built statements, else the deliveries' own
    int rows;    // rows changed: more than one are read back in batches
    bool remove; // deleted, else their KOLIC set
};

void PrintTo(const GapCase& c, std::ostream* os)
{
    *os << c.name;
}

const GapCase kGapCases[] = {
    {"OneModified", false, 1, false},     {"ManyModified", false, 40, false},   {"OneDeleted", false, 1, true},
    {"ManyDeleted", false, 40, true},     {"TableOneModified", true, 1, false}, {"TableManyModified", true, 40, false},
    {"TableManyDeleted", true, 40, true},
};

void PostAcrossTheGap(dstest::StoreTest& t, const GapCase& c, bool served)
{
    dstest::InsertNumberedDeliveries(*t.raw, 50);
    TIBCustomDataSet* ds = &t.query;
    if (c.table) {
        t.table.SetTableName("PRODUCTION");
        ds = &t.table;
    } else {
        t.query.SetSQL({QStringLiteral("select * from PRODUCTION order by KODPOSTAVSC")});
    }
    ds->Open();
    ds->Last();
    for (int r = 0; r < c.rows; ++r) {
        t.Locate(*ds, "KODPOSTAVSC", r);
        if (c.remove) {
            ds->Delete();
        } else {
            ds->FieldByName("KOLIC")->SetText(QString::number(1000 + r));
            ds->Post();
        }
    }
    OtherTillAtTheMark other(*t.raw, served);
    bool oursSaved = false;
    try {
        t.Apply();
        t.tr.CommitRetaining();
        oursSaved = true;
    } catch (const DatabaseError& e) {
        ds->CancelUpdates();
        t.tr.CommitRetaining();
    }
    ASSERT_TRUE(other.reached);
    const QStringList row0 = Rows(*t.raw, "select KOLIC from PRODUCTION where KODTOV = 1 and KODPOSTAVSC = 0");
    const QString rowsOurs = Rows(*t.raw,
                                  "select count(*) from PRODUCTION where KODTOV = 1 and KODPOSTAVSC < ? and "
                                  "KOLIC = 1000 + KODPOSTAVSC",
                                  {c.rows})
                                 .join("");
    const QString rowsLeft =
        Rows(*t.raw, "select count(*) from PRODUCTION where KODTOV = 1 and KODPOSTAVSC < ?", {c.rows}).join("");
    if (other.saved) {
        EXPECT_FALSE(oursSaved) << "both were told saved";
        EXPECT_EQ(row0, QStringList{"7"}) << "the other's change told committed is gone";
    } else {
        EXPECT_TRUE(oursSaved) << "refused for nothing: nobody changed the row";
        EXPECT_EQ(row0, c.remove ? QStringList{} : QStringList{"1000"});
    }
    if (oursSaved) {
        EXPECT_EQ(c.remove ? rowsLeft : rowsOurs, c.remove ? "0" : QString::number(c.rows));
    } else {
        EXPECT_EQ(rowsLeft, QString::number(c.rows)) << "nothing of the failed post stays";
        EXPECT_EQ(rowsOurs, "0");
    }
    EXPECT_FALSE(other.saved) << "the row was not held between the check and the write";
    EXPECT_EQ(other.refusal, "40001") << "the other till is refused at once, on the lock";
}

class GapTest : public dstest::StoreTest, public ::testing::WithParamInterface<GapCase> {
protected:
    GapTest() : StoreTest(false) {}
};

TEST_P(GapTest, AChangeBetweenTheCheckAndTheWriteIsNeverOverwritten)
{
    PostAcrossTheGap(*this, GetParam(), false);
}

INSTANTIATE_TEST_SUITE_P(Embedded, GapTest, ::testing::ValuesIn(kGapCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Over a server the rows of a run go to the waiting thread as one call; the rows stay held.
class ServedGapTest : public dstest::ServedStoreTest, public ::testing::WithParamInterface<GapCase> {};

TEST_P(ServedGapTest, AChangeBetweenTheCheckAndTheWriteIsNeverOverwritten)
{
    PostAcrossTheGap(*this, GetParam(), true);
}

INSTANTIATE_TEST_SUITE_P(Served, ServedGapTest, ::testing::Values(kGapCases[1], kGapCases[5], kGapCases[6]),
                         [](const auto& info) { return std::string(info.param.name); });

// However the refresh statement ends, the row it reads back is held: a line comment, a closing
// semicolon, a lock already asked for. Each time the other till is refused at the mark.
TEST_F(GapTest, TheRowIsHeldHoweverTheRefreshEnds)
{
    const QString select = QStringLiteral("select KODTOV, KODPOSTAVSC, KOLIC, DATPOST, SROKREAL from PRODUCTION "
                                          "where KODTOV = :KODTOV and KODPOSTAVSC = :KODPOSTAVSC");
    dstest::InsertNumberedDeliveries(*raw, 2);
    query.SetSQL({QStringLiteral("select * from PRODUCTION order by KODPOSTAVSC")});
    const QStringList endings[] = {{select + QStringLiteral(" -- by the key")},
                                   {select, QStringLiteral("/* by the key */ ;")},
                                   {select + QStringLiteral(" with lock")},
                                   {select + QStringLiteral(" for update with lock;")}};
    int kolic = 1000;
    for (const QStringList& refresh : endings) {
        SCOPED_TRACE(refresh.join(u'\n').toStdString());
        update.SetRefreshSQL(refresh);
        query.Open();
        Locate(query, "KODPOSTAVSC", 0);
        query.FieldByName("KOLIC")->SetText(QString::number(++kolic));
        query.Post();
        OtherTillAtTheMark other(*raw, false);
        Apply();
        tr.CommitRetaining();
        query.Close();
        EXPECT_TRUE(other.reached);
        EXPECT_EQ(other.refusal, "40001");
        EXPECT_EQ(Rows(*raw, "select KOLIC from PRODUCTION where KODTOV = 1 and KODPOSTAVSC = 0"),
                  QStringList{QString::number(kolic)});
    }
}

// A text key under a collation that ignores case: another client corrects the case of a name,
// and this client's edit of the row, found by the key the collation calls equal, must not
// write the old spelling back. Checked one row at a time and in batches.
class CaseInsensitiveKeyTest : public dstest::BothEnginesTest<std::tuple<int, dstest::Engine>> {
protected:
    CaseInsensitiveKeyTest() : BothEnginesTest(false) {}
};

TEST_P(CaseInsensitiveKeyTest, ANameWhoseCaseWasCorrectedIsAConflict)
{
    raw->Execute("create table CIK (NAME varchar(20) character set UTF8 not null collate UNICODE_CI, Q integer, "
                 "primary key (NAME))");
    for (const char* name : {"a1", "a2", "a3"}) {
        raw->Execute(QStringLiteral("insert into CIK values ('%1', 0)").arg(name));
    }
    table.SetTableName("CIK");
    table.SetCheckBatchRows(std::get<int>(GetParam()));
    table.Open();
    for (int r = 0; r < table.RecordCount(); ++r) {
        table.MoveTo(r);
        table.FieldByName("Q")->SetText("5");
        table.Post();
    }
    raw->Execute("update CIK set NAME = 'A2' where NAME = 'a2'");
    const char* look = "select NAME, Q from CIK order by NAME";
    const QStringList server = Rows(*raw, look);
    EXPECT_THROW(Apply(), ConflictError);
    table.CancelUpdates();
    tr.CommitRetaining();
    EXPECT_EQ(Rows(*raw, look), server);
    EXPECT_EQ(server, (QStringList{"a1|0", "A2|0", "a3|0"}));
}

INSTANTIATE_TEST_SUITE_P(Rows, CaseInsensitiveKeyTest, Combine(Values(1, 16), Values(Engine::Embedded)));
INSTANTIATE_TEST_SUITE_P(ServedRows, CaseInsensitiveKeyTest, Combine(Values(1, 16), Values(Engine::Served)));

class KeylessTest : public dstest::BothEnginesTest<> {
protected:
    KeylessTest() : BothEnginesTest(false) {}
};

// Two rows equal in every column but a memo: the edit of either cannot be placed on one row, so
// the post fails and neither row changes. Rows equal in every column are one to the user.
TEST_P(KeylessTest, AnEditThatCouldLandOnAnotherRowFailsThePost)
{
    raw->Execute("create table NOKEY (A integer, V varchar(10), M blob sub_type text)");
    raw->Execute("insert into NOKEY values (1, 'x', 'first')");
    raw->Execute("insert into NOKEY values (1, 'x', 'second')");
    raw->Execute("insert into NOKEY values (2, 'y', 'same')");
    raw->Execute("insert into NOKEY values (2, 'y', 'same')");
    const char* look = "select A, V, M from NOKEY order by A, V, M";
    const QStringList before = Rows(*raw, look);
    table.SetTableName("NOKEY");
    table.Open();
    for (int r = 0; r < table.RecordCount(); ++r) {
        if (table.Value(r, 2).toString() == "second") {
            table.MoveTo(r);
        }
    }
    table.FieldByName("V")->SetText("renamed");
    table.Post();
    EXPECT_THROW(Apply(), ConflictError);
    table.CancelUpdates();
    tr.CommitRetaining();
    EXPECT_EQ(Rows(*raw, look), before);

    Locate(table, "A", 2);
    table.FieldByName("V")->SetText("z");
    table.Post();
    Apply();
    tr.CommitRetaining();
    EXPECT_EQ(Rows(*raw, look), (QStringList{"1|x|first", "1|x|second", "2|y|same", "2|z|same"}));
}

// Rows are counted many at a time only by columns that are a key of their table. Here the
// refresh finds rows by a column that is not: counted together, the other client's change to
// the first row would be made up for by the second row's twin, and written over.
TEST_P(KeylessTest, RowsFoundByColumnsThatAreNoKeyAreCheckedOneByOne)
{
    raw->Execute("create table DUP (A integer, B integer, V integer)");
    raw->Execute("insert into DUP values (1, 10, 0)");
    raw->Execute("insert into DUP values (2, 20, 0)");
    raw->Execute("insert into DUP values (2, 20, 0)");
    update.SetRefreshSQL({QStringLiteral("select A, B, V from DUP where A = :OLD_A")});
    update.SetModifySQL({QStringLiteral("update DUP set V = :V where A = :OLD_A rows 1")});
    query.SetSQL({QStringLiteral("select * from DUP order by A")});
    query.SetCheckBatchRows(16);
    query.Open();
    const char* look = "select A, B, V from DUP order by A, V";
    for (int r : {0, 1}) {
        query.MoveTo(r);
        query.FieldByName("V")->SetText(QString::number(7 + r));
        query.Post();
    }
    raw->Execute("update DUP set V = 5 where A = 1");
    const QStringList server = Rows(*raw, look);
    EXPECT_THROW(Apply(), ConflictError);
    query.CancelUpdates();
    tr.CommitRetaining();
    EXPECT_EQ(Rows(*raw, look), server);
}

// Without a key a memo changed meanwhile is a changed row: it is read again by its other columns.
TEST_P(KeylessTest, AMemoChangedMeanwhileFailsThePost)
{
    raw->Execute("create table NOKEY (A integer, M blob sub_type text)");
    raw->Execute("insert into NOKEY values (1, 'first')");
    table.SetTableName("NOKEY");
    table.Open();
    table.FieldByName("A")->SetText("2");
    table.Post();
    raw->Execute("update NOKEY set M = 'theirs'");
    EXPECT_THROW(Apply(), DatabaseError);
    table.CancelUpdates();
    tr.CommitRetaining();
    EXPECT_EQ(Rows(*raw, "select A, M from NOKEY"), QStringList{"1|theirs"});
    EXPECT_EQ(table.Value(0, 1).toString(), "theirs");
}

} // namespace

namespace {

// A memo this client wrote is the row as read from then on: the next post of that row compares
// the server's memo with the text written, and finds it unchanged.
TEST_P(KeylessTest, AMemoWrittenHereIsTheRowAsReadForTheNextPost)
{
    raw->Execute("create table NOKEY (A integer, M blob sub_type text)");
    raw->Execute("insert into NOKEY values (1, 'first')");
    table.SetTableName("NOKEY");
    table.Open();
    table.FieldByName("M")->SetText("mine");
    table.Post();
    Apply();
    tr.CommitRetaining();
    EXPECT_EQ(Rows(*raw, "select A, M from NOKEY"), QStringList{"1|mine"});

    table.FieldByName("A")->SetText("2");
    table.Post();
    Apply();
    tr.CommitRetaining();
    EXPECT_EQ(Rows(*raw, "select A, M from NOKEY"), QStringList{"2|mine"});
    EXPECT_EQ(table.Value(0, 1).toString(), "mine");

    // and another client's memo over it is still a change
    raw->Execute("update NOKEY set M = 'theirs'");
    table.FieldByName("A")->SetText("3");
    table.Post();
    EXPECT_THROW(Apply(), ConflictError);
    table.CancelUpdates();
    tr.CommitRetaining();
    EXPECT_EQ(Rows(*raw, "select A, M from NOKEY"), QStringList{"2|theirs"});
    EXPECT_EQ(table.Value(0, 1).toString(), "theirs") << "the row read again shows the server's memo";
}

SKLAD_ON_BOTH_ENGINES(DeliveriesConflictTest);
SKLAD_ON_BOTH_ENGINES(KeylessTest);

} // namespace
