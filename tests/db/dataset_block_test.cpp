// A post over a server sends its rows many to a block, each row running the dataset's own
// statement. Every case runs twice on a private server: in blocks (the default) and one
// statement a row (batch = off), and both must leave the server, looked at from a second
// attachment, exactly as the case lists: the same rows, the same failure naming the same row, and
// nothing of a failed attempt.

#include <functional>

#include "tests/db/dataset_fixture.h"
#include "tests/support/ScopedEnv.h"

using dstest::Rows;

namespace {

// Runs a table of cases against one server shared by the suite. A case prepares tables through the
// second attachment, opens a table or query dataset, and collects edits that stay local until
// ApplyUpdates. Another client may change or lock rows before that call. The test then compares
// the server's rows, the key named by a failure and the count of rows written in blocks with what
// the case lists.
fbtest::FbServer* g_server = nullptr;

// A case fills either table or the four statement lists with select; an empty table name chooses
// the query way. Entries are positional, so a new field in the middle shifts the cases below.
struct Case {
    // Becomes part of the test's name, so it has to be unique and made of letters and digits.
    const char* name;
    QStringList setup;  // run from the second attachment before the dataset opens
    QString table;      // the reference table's way: statements made from its key
    QStringList select; // else the query's way, with these statements of its update object
    QStringList modify;
    QStringList insert;
    QStringList remove;
    QStringList refresh;
    std::function<void(dstest::StoreTest&, TIBCustomDataSet&)> edit;
    QString meanwhile;  // another client's change after the edits: committed, or held with hold
    QString failsOn;    // the row the failure names; empty: the post is saved
    QString look;       // looked at from the second attachment after the post
    QStringList expect; // what it shows (after a failure: what it showed before the post)
    bool blocks = true; // the statements fit a block: in blocks, every change goes in one
    // When set, meanwhile runs in a transaction left open until the post has failed, so its row
    // stays locked during the post.
    bool hold = false;
};

// googletest finds this by argument lookup when it prints a parameter; without it a failure would
// show the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

// Edits one row found by its key, which must be the dataset's first field. Names and texts
// alternate in the list, and a last name without a text is ignored. The text <null> sets a null,
// the same mark the expected rows use.
void Set(dstest::StoreTest& t, TIBCustomDataSet& ds, int id, const QStringList& fieldsAndTexts)
{
    t.Locate(ds, ds.Fields(0)->FieldName(), id);
    for (qsizetype i = 0; i + 1 < fieldsAndTexts.size(); i += 2) {
        TField* f = ds.FieldByName(fieldsAndTexts[i]);
        if (fieldsAndTexts[i + 1] == QLatin1String("<null>")) {
            f->SetNull();
        } else {
            f->SetText(fieldsAndTexts[i + 1]);
        }
    }
    ds.Post();
}

// Takes the same pairs as Set but has no null mark: a column meant to be null is left out of the
// list, as S and BL are for row 301 of the first case.
void Append(TIBCustomDataSet& ds, const QStringList& fieldsAndTexts)
{
    ds.Append();
    for (qsizetype i = 0; i + 1 < fieldsAndTexts.size(); i += 2) {
        ds.FieldByName(fieldsAndTexts[i])->SetText(fieldsAndTexts[i + 1]);
    }
    ds.Post();
}

void Remove(dstest::StoreTest& t, TIBCustomDataSet& ds, int id)
{
    t.Locate(ds, ds.Fields(0)->FieldName(), id);
    ds.Delete();
}

// Builds one block that runs the insert for each number from the first to the last, both included;
// the insert reads the number as :i. The insert text is substituted last, so a percent sign with a
// digit in it would not be taken for a placeholder.
QString Numbered(const QString& insert, int from, int to)
{
    return QStringLiteral("execute block as declare i integer = %1; begin while (i <= %2) do begin %3; i = i + 1; "
                          "end end")
        .arg(from)
        .arg(to)
        .arg(insert);
}

// Has to stand above kCases, which copies it while globals are initialized in order of definition.
const QString kAllTypes = QStringLiteral(
    "create table ALLT (ID integer not null primary key, S smallint, I integer, B bigint, N numeric(9,2), "
    "N18 numeric(18,4), F float, D double precision, DT date, T time, TS timestamp, C char(6), V varchar(20), "
    "BL boolean, M blob sub_type text, U varchar(10) character set UTF8)");
// Shows the rows of interest plus any row whose V is not its own number. Row 150 stays hidden
// while it holds 'v150'; if its update were lost or landed elsewhere, the wrong V would add a
// line. The brackets make trailing blanks visible.
const QString kAllLook =
    QStringLiteral("select ID, S, I, B, N, N18, F, D, DT, T, TS, '[' || C || ']', '[' || V || ']', BL, M, U from ALLT "
                   "where ID in (1, 7, 8, 12, 299, 300, 301) or V <> 'v' || ID order by ID");

// Counts from 1 because the key is the remaining column: 200 gives C1 to C199.
QStringList Widths(int columns)
{
    QStringList cols;
    for (int i = 1; i < columns; ++i) {
        cols << QStringLiteral("C%1 varchar(250)").arg(i);
    }
    return cols;
}

// The last two flags are written out where a case departs from the defaults: no block for the
// RETURNING insert, a held lock for HL.
const Case kCases[] = {
    {"EveryTypeNullsAndMemosOverManyBlocksTheLastShort",
     {kAllTypes,
      Numbered("insert into ALLT (ID, S, I, B, N, N18, F, D, DT, T, TS, C, V, BL, M, U) values (:i, 1, "
               ":i, 9000000000, 1.25, 2.5, 0.5, 0.25, '2026-01-02', '10:20:30', '2026-01-02 10:20:30', "
               "'ab', 'v', false, 'memo', 'ю')",
               1, 300)},
     "ALLT",
     {},
     {},
     {},
     {},
     {},
     [](dstest::StoreTest& t, TIBCustomDataSet& ds) {
         // Rows 7 and 8 are edited again below before anything is sent, so the post has to carry
         // their final state: 'v7 ' with its blank for row 7, and the 'v8' set here for row 8.
         for (int id = 1; id <= 298; ++id) {
             Set(t, ds, id, {"V", QStringLiteral("v%1").arg(id)});
         }
         // Dates go in as day.month.year and must be stored as the same day: 29.02.2024 comes back
         // as 2024-02-29. The three letters of C come back padded to six.
         Set(t, ds, 7, {"S",   "-7",
                        "I",   "70000",
                        "B",   "-9000000001",
                        "N",   "12.34",
                        "N18", "123456789.1234",
                        "F",   "1.5",
                        "D",   "2.125",
                        "DT",  "29.02.2024",
                        "T",   "23:59:59",
                        "TS",  "31.12.2026 08:09:10",
                        "C",   "Щит",
                        "V",   "v7 ",
                        "M",   "новый текст\nвторая строка",
                        "U",   "Ёж"});
         // V and BL are left out, so they must keep 'v8' and FALSE beside the nulls.
         Set(t, ds, 8, {"S",      "<null>", "I",      "<null>", "B",      "<null>", "N",      "<null>", "N18",
                        "<null>", "F",      "<null>", "D",      "<null>", "DT",     "<null>", "T",      "<null>",
                        "TS",     "<null>", "C",      "<null>", "M",      "<null>", "U",      "<null>"});
         // Two deletions and an insertion join the modifications, so one post mixes all three
         // kinds of change.
         Remove(t, ds, 299);
         Remove(t, ds, 300);
         Append(ds, {"ID", "301", "M", "вставлено", "C", "x", "V", "v301"});
     },
     {},
     {},
     kAllLook,
     {"1|1|1|9000000000|1.25|2.5000|0.50000000|0.2500000000000000|2026-01-02|10:20:30.0000|02-JAN-2026 10:20:30.0000|"
      "[ab    ]|[v1]|FALSE|memo|ю",
      "7|-7|70000|-9000000001|12.34|123456789.1234|1.5000000|2.125000000000000|2024-02-29|23:59:59.0000|"
      "31-DEC-2026 8:09:10.0000|[Щит   ]|[v7 ]|FALSE|новый текст\nвторая строка|Ёж",
      "8|<null>|<null>|<null>|<null>|<null>|<null>|<null>|<null>|<null>|<null>|<null>|[v8]|FALSE|<null>|<null>",
      "12|1|12|9000000000|1.25|2.5000|0.50000000|0.2500000000000000|2026-01-02|10:20:30.0000|02-JAN-2026 10:20:30.0000|"
      "[ab    ]|[v12]|FALSE|memo|ю",
      "301|<null>|<null>|<null>|<null>|<null>|<null>|<null>|<null>|<null>|<null>|[x     ]|[v301]|<null>|вставлено|<null>"}},

    {"NamesThatNeedQuotesAsTheStatementsWriteThem",
     {"create table \"Учёт товара\" (\"Ид\" integer not null primary key, \"Кол-во\" integer, \"a\"\"b\" varchar(10), "
      "\"lower\" varchar(10))",
      "insert into \"Учёт товара\" values (1, 10, 'x', 'y')", "insert into \"Учёт товара\" values (2, 20, 'x', 'y')",
      "insert into \"Учёт товара\" values (3, 30, 'x', 'y')"},
     {},
     {"select * from \"Учёт товара\""},
     {"update \"Учёт товара\" set \"Кол-во\" = :\"Кол-во\", \"a\"\"b\" = :\"a\"\"b\",", "  \"lower\" = :\"lower\"",
      "where \"Ид\" = :\"OLD_Ид\"; -- as the author left it"},
     {"insert into \"Учёт товара\" (\"Ид\", \"Кол-во\", \"a\"\"b\") values (:\"Ид\", :\"Кол-во\", :\"a\"\"b\")"},
     {"delete from \"Учёт товара\" where \"Ид\" = :\"OLD_Ид\" and \"Кол-во\" = :\"OLD_Кол-во\""},
     {},
     [](dstest::StoreTest& t, TIBCustomDataSet& ds) {
         // Fields are named here without SQL quoting: a"b is the column the statements write as
         // "a""b". The values carry quotes too, and must arrive unchanged.
         Set(t, ds, 1, {"Кол-во", "11", "a\"b", "q\"uote", "lower", "'s"});
         Set(t, ds, 2, {"Кол-во", "21"});
         Remove(t, ds, 3);
         Append(ds, {"Ид", "4", "Кол-во", "40", "a\"b", "новое"});
     },
     {},
     {},
     "select * from \"Учёт товара\" order by 1",
     {"1|11|q\"uote|'s", "2|21|x|y", "4|40|новое|<null>"}},

    {"ARowRefusedInTheMiddleFailsThePostNamingIt",
     {"create table CK (ID integer not null primary key, Q integer check (Q < 100))",
      Numbered("insert into CK values (:i, 0)", 1, 50)},
     "CK",
     {},
     {},
     {},
     {},
     {},
     [](dstest::StoreTest& t, TIBCustomDataSet& ds) {
         // Row 25 gets 500, which the check Q < 100 refuses; the others get their own number. A
         // sum of 0 afterwards proves that the valid rows were not kept either.
         for (int id = 1; id <= 50; ++id) {
             Set(t, ds, id, {"Q", QString::number(id == 25 ? 500 : id)});
         }
     },
     {},
     "ID=25",
     "select count(*), sum(Q) from CK",
     {"50|0"}},

    {"ARowGoneInTheMiddleFailsThePostNamingIt",
     {"create table G (ID integer not null primary key, Q integer)", Numbered("insert into G values (:i, 0)", 1, 40)},
     {},
     {"select * from G"},
     {"update G set Q = :Q where ID = :OLD_ID"},
     {"insert into G values (:ID, :Q)"},
     {"delete from G where ID = :OLD_ID"},
     {},
     [](dstest::StoreTest& t, TIBCustomDataSet& ds) {
         // Row 20 is deleted by the other client after these edits, so its update finds no row.
         // The 39 rows left must still sum to 0.
         for (int id = 1; id <= 40; ++id) {
             Set(t, ds, id, {"Q", QString::number(id)});
         }
     },
     "delete from G where ID = 20",
     "ID=20",
     "select count(*), sum(Q) from G",
     {"39|0"}},

    {"RowsChangedMeanwhileAreAllNamedThoughTheFirstEndsItsBlock",
     {"create table CH (ID integer not null primary key, Q integer)",
      Numbered("insert into CH values (:i, 0)", 1, 300)},
     "CH",
     {},
     {},
     {},
     {},
     {},
     [](dstest::StoreTest& t, TIBCustomDataSet& ds) {
         // The sum of -2 is the other client's two rows at -1 and 298 untouched zeros.
         for (int id = 1; id <= 300; ++id) {
             Set(t, ds, id, {"Q", QString::number(id)});
         }
     },
     "update CH set Q = -1 where ID in (5, 100)",
     "ID=5; ID=100",
     "select count(*), sum(Q) from CH",
     {"300|-2"}},

    {"ARowAnotherTillHoldsFailsAtOnceNamingIt",
     {"create table HL (ID integer not null primary key, Q integer)", Numbered("insert into HL values (:i, 0)", 1, 60)},
     "HL",
     {},
     {},
     {},
     {},
     {},
     [](dstest::StoreTest& t, TIBCustomDataSet& ds) {
         // The other client still holds row 45 during the post. Its own change is rolled back
         // later, hence 60 rows with a sum of 0.
         for (int id = 1; id <= 60; ++id) {
             Set(t, ds, id, {"Q", QString::number(id)});
         }
     },
     "update HL set Q = -1 where ID = 45",
     "ID=45",
     "select count(*), sum(Q) from HL",
     {"60|0"},
     true,
     true},

    {"TriggersFireOncePerRowAndTheirValuesAreReadBack",
     {"create table TR (ID integer not null primary key, NAME varchar(20), N integer)",
      "create table TR_LOG (ID integer, WHAT varchar(10))",
      "create trigger TR_BIU for TR before insert or update as begin new.NAME = upper(new.NAME); "
      "new.N = coalesce(new.N, 0) + 1; end",
      "create trigger TR_AIU for TR after insert or update as begin insert into TR_LOG values (new.ID, "
      "iif(inserting, 'ins', 'upd')); end",
      Numbered("insert into TR (ID, NAME, N) values (:i, 'a', 0)", 1, 20), "delete from TR_LOG"},
     "TR",
     {},
     {},
     {},
     {},
     {},
     [](dstest::StoreTest& t, TIBCustomDataSet& ds) {
         // The trigger adds one to the 10 written here, so N = 11 means it fired once; a second
         // firing would give 12 and another log line. The setup empties the log because its own 20
         // inserts were logged too.
         for (int id = 1; id <= 20; ++id) {
             Set(t, ds, id, {"NAME", QStringLiteral("name%1").arg(id), "N", "10"});
         }
         // N is not given, so the trigger counts from 0 and the row reads NEW1.
         Append(ds, {"ID", "21", "NAME", "new"});
     },
     {},
     {},
     "select (select count(*) from TR where N = 11 and NAME starting with 'NAME'), (select NAME || N from TR where ID "
     "= 21), (select count(*) from TR_LOG where WHAT = 'upd'), (select count(*) from TR_LOG where WHAT = 'ins') "
     "from RDB$DATABASE",
     {"20|NEW1|20|1"}},

    {"AStatementNoBlockTakesGoesOneARow",
     {"create table G (ID integer not null primary key, Q integer)"},
     {},
     {"select * from G"},
     {"update G set Q = :Q where ID = :OLD_ID"},
     {"insert into G values (:ID, :Q) returning ID"},
     {"delete from G where ID = :OLD_ID"},
     {},
     [](dstest::StoreTest&, TIBCustomDataSet& ds) {
         // The insert statement ends in RETURNING, so even with blocks on the count of rows
         // written in blocks must be 0.
         for (int id = 1; id <= 30; ++id) {
             Append(ds, {"ID", QString::number(id), "Q", "1"});
         }
     },
     {},
     {},
     "select count(*), sum(Q) from G",
     {"30|30"},
     false},

    {"TwoHundredColumnsGoARowABlock",
     {"create table W200 (ID integer not null primary key, " + Widths(200).join(", ") + ")",
      Numbered("insert into W200 (ID) values (:i)", 1, 5)},
     "W200",
     {},
     {},
     {},
     {},
     {},
     [](dstest::StoreTest& t, TIBCustomDataSet& ds) {
         // Each row carries 199 texts of 250 characters, 49750 in all. Row 1 is filled with b and
         // row 5 with f, so the character at position 250 shows both that the text is whole and
         // that it reached its own row.
         for (int id = 1; id <= 5; ++id) {
             QStringList sets;
             for (int c = 1; c < 200; ++c) {
                 sets << QStringLiteral("C%1").arg(c) << QString(250, QChar(u'a' + id));
             }
             Set(t, ds, id, sets);
         }
         QStringList row{"ID", "6"};
         for (int c = 1; c < 200; ++c) {
             row << QStringLiteral("C%1").arg(c) << QStringLiteral("z");
         }
         // Row 6 has one-character texts, so its position 250 is empty and the expected line ends
         // after the last bar.
         Append(ds, row);
     },
     {},
     {},
     "select ID, char_length(C1), char_length(C199), substring(C100 from 250 for 1) from W200 order by ID",
     {"1|250|250|b", "2|250|250|c", "3|250|250|d", "4|250|250|e", "5|250|250|f", "6|1|1|"}},
};

// Each case in blocks and one statement a row.
class BlockTest : public dstest::StoreTest, public ::testing::WithParamInterface<std::tuple<Case, bool>> {
public:
    // The fixture's constructor and member initializers read g_server, so it must exist before the
    // first fixture is built; googletest calls this before that.
    static void SetUpTestSuite() { g_server = new fbtest::FbServer(); }
    static void TearDownTestSuite()
    {
        delete g_server;
        g_server = nullptr;
    }

protected:
    // Location and password are assigned in the constructor, so they are in place when SetUp runs.
    BlockTest() : StoreTest(false)
    {
        location = g_server->Location(store.Path());
        password = g_server->Password();
    }

    void TearDown() override
    {
        StoreTest::TearDown();
        // A case stopped by an unexpected exception never reaches its commit; the transaction it
        // leaves is ended before its connection closes.
        if (tr.Active()) {
            tr.Rollback();
        }
        db.Close();
    }

    static bool InBlocks() { return std::get<1>(GetParam()); }

    fbtest::ScopedEnv passwordEnv{"ISC_PASSWORD", g_server->Password().c_str()};
    // Set while the fixture is built, before the test body opens the dataset, so the whole case
    // runs in one mode.
    fbtest::ScopedEnv batch{"SKLAD_BATCH", InBlocks() ? "on" : "off"};
    TIBUpdateSQL own;
};

TEST_P(BlockTest, TheServerHoldsWhatOneStatementARowWouldLeave)
{
    const Case& c = std::get<0>(GetParam());
    // The tables must exist before Open, and the dataset must have read these rows before the
    // other client touches them.
    for (const QString& s : c.setup) {
        raw->Execute(s);
    }
    TIBCustomDataSet* ds = &table;
    if (!c.table.isEmpty()) {
        table.SetTableName(c.table);
    } else {
        own.SetModifySQL(c.modify);
        own.SetInsertSQL(c.insert);
        own.SetDeleteSQL(c.remove);
        own.SetRefreshSQL(c.refresh);
        query.SetSQL(c.select);
        query.SetUpdateObject(&own);
        ds = &query;
    }
    ds->Open();
    c.edit(*this, *ds);
    // Taken before the post, as the number that RowsWrittenInBlocks is compared with afterwards.
    const int pending = ds->PendingCount();
    // A held change would be visible to the attachment that made it, so here the look comes first:
    // HL gives 60|0 and not 60|-1. A committed change belongs to the expected state, so otherwise
    // the look waits until after it, as with 39|0 in G.
    QStringList before = c.hold ? Rows(*raw, c.look) : QStringList();
    if (c.hold) {
        raw->Begin();
    }
    if (!c.meanwhile.isEmpty()) {
        raw->Execute(c.meanwhile);
    }
    if (!c.hold) {
        before = Rows(*raw, c.look);
    }
    if (c.failsOn.isEmpty()) {
        db.ApplyUpdates({ds});
        // The second attachment sees committed rows, so the look has to follow the commit.
        tr.Commit();
        EXPECT_EQ(Rows(*raw, c.look), c.expect);
        // In row-by-row mode, or for statements that fit no block, the count must be exactly 0;
        // otherwise every pending change has to have gone in a block, so a silent fall back to
        // single statements fails the test.
        EXPECT_EQ(ds->RowsWrittenInBlocks(), InBlocks() && c.blocks ? pending : 0);
    } else {
        try {
            db.ApplyUpdates({ds});
            ADD_FAILURE() << "the post was saved";
        } catch (const DatabaseError& e) {
            EXPECT_EQ(QString::fromStdString(e.RowKey()), c.failsOn) << e.what();
        }
        // Releases the lock and drops the other client's change; without it the look below would
        // still show that client's -1.
        if (c.hold) {
            raw->Rollback();
        }
        // Commits after the failure on purpose of the check: a row the failed attempt left in the
        // transaction would become visible to the second attachment, while a rollback would hide
        // it.
        tr.Commit();
        EXPECT_EQ(Rows(*raw, c.look), before);
        // Comparing with the listed rows as well catches a setup or meanwhile statement that did
        // not do its part.
        EXPECT_EQ(before, c.expect);
    }
}

// Pairs each case with both modes, so nine cases give eighteen tests.
INSTANTIATE_TEST_SUITE_P(Cases, BlockTest, ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<Case, bool>>& info) {
                             // The suffix keeps the two runs of a case apart, since names within a
                             // suite must be unique.
                             return std::string(std::get<0>(info.param).name) +
                                 (std::get<1>(info.param) ? "_InBlocks" : "_RowByRow");
                         });

} // namespace
