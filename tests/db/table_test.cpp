// The reference table over a real store database: whole-table reads by name, the columns as the
// server has them, and writing its cached changes with statements built from the metadata.

#include "platform/db/failure/FailureText.h"
#include "platform/db/failure/StoreFactError.h"
#include "platform/db/write/TableMetadata.h"
#include "platform/db/fb/Live.h"
#include "tests/db/dataset_fixture.h"

using dstest::Rows;

namespace {

// Fixture for the tests below. They drive `table`, whose edits wait in its cache until Apply()
// writes them, and use `raw` both to prepare the store behind the table's back and to check what
// really arrived there.
class TableTest : public dstest::StoreTest {
protected:
    // Names come in column order, so comparing the list checks the order of the columns as well as
    // their presence.
    QStringList FieldNames()
    {
        QStringList names;
        for (int i = 0; i < table.FieldCount(); ++i) {
            names << table.Fields(i)->FieldName();
        }
        return names;
    }
};

TEST_F(TableTest, OpensGoodsWithTheirColumns)
{
    // No name is set first: the fixture's table already names TOVARY.
    table.Open();
    EXPECT_EQ(FieldNames(), (QStringList{"KODTOV", "TOVAR", "CENA"}));
    EXPECT_EQ(table.FieldByName("KODTOV")->DataType(), TFieldType::ftSmallint);
    EXPECT_EQ(table.FieldByName("TOVAR")->DataType(), TFieldType::ftString);
    EXPECT_EQ(table.FieldByName("TOVAR")->Size(), 20);
    EXPECT_TRUE(table.FieldByName("TOVAR")->Fixed());
    EXPECT_EQ(table.FieldByName("CENA")->DataType(), TFieldType::ftFloat);
    for (const char* f : {"KODTOV", "TOVAR", "CENA"}) {
        EXPECT_TRUE(table.FieldByName(f)->Required()) << f;
    }
    EXPECT_EQ(table.RecordCount(), 32);
    Locate(table, "KODTOV", 1);
    EXPECT_EQ(table.FieldByName("TOVAR")->DisplayText(), "Хлеб Бородинский");
    EXPECT_EQ(table.FieldByName("CENA")->DisplayText(), "42.5");
}

TEST_F(TableTest, SwitchingTheNameReadsTheTableNowNamedAsTheServerHasIt)
{
    table.Open();
    // An open table refuses a new name and keeps the old one, so a switch has to go Close,
    // SetTableName, Open.
    EXPECT_THROW(table.SetTableName("POSTAVSC"), UsageError);
    EXPECT_EQ(table.TableName(), "TOVARY");

    // One column goes and another comes at the end. The list expected below can therefore only
    // come from the server, not from columns fixed in the program.
    raw->Execute("alter table POSTAVSC drop TELEFON");
    raw->Execute("alter table POSTAVSC add EMAIL varchar(40)");
    table.Close();
    table.SetTableName("POSTAVSC");
    table.Open();
    EXPECT_EQ(FieldNames(), (QStringList{"KODPOSTAVSC", "NAZVANIE", "INN", "ADRES", "EMAIL"}));
    EXPECT_EQ(table.RecordCount(), raw->Scalar("select count(*) from POSTAVSC").toInt());

    raw->Execute("insert into TOVARY values (200, 'Новый товар', 1)");
    table.Close();
    table.SetTableName("TOVARY");
    table.Open();
    EXPECT_EQ(FieldNames(), (QStringList{"KODTOV", "TOVAR", "CENA"}));
    // The 32 goods of the fresh store plus the row just inserted through `raw`.
    EXPECT_EQ(table.RecordCount(), 33);
}

TEST_F(TableTest, WritesExactlyTheChangedGoodsRowsByTheirKeyAsRead)
{
    table.Open();
    // A snapshot of the rows no edit touches, taken before the edits. The same rows are compared
    // after Apply(), where 300 and 301 are left out too because those keys are new.
    const QStringList before = Rows(*raw, "select * from TOVARY where KODTOV not in (3, 4, 5) order by 1");
    Locate(table, "KODTOV", 3);
    // Typed with a decimal comma; the server must end up with the number 81.5.
    table.FieldByName("CENA")->SetText("81,5");
    table.FieldByName("KODTOV")->SetText("300"); // a new key: found by the old one
    table.Post();
    Locate(table, "KODTOV", 4);
    table.Delete();
    Locate(table, "KODTOV", 5);
    // Exactly 20 characters, the full width of TOVAR. It would break a statement that had the
    // value pasted into its text.
    table.FieldByName("TOVAR")->SetText("');drop table TOVARY");
    table.Post();
    table.Append();
    table.FieldByName("KODTOV")->SetText("301");
    table.FieldByName("TOVAR")->SetText("Робертс\"); --");
    table.FieldByName("CENA")->SetText("1");
    table.Post();

    Apply();
    EXPECT_EQ(Rows(*raw, "select * from TOVARY where KODTOV not in (3, 4, 5, 300, 301) order by 1"), before);
    // A single row answers for both keys: 3 is gone and its row now stands under 300 with the new
    // price.
    EXPECT_EQ(Rows(*raw, "select KODTOV, CENA = 81.5 from TOVARY where KODTOV in (3, 300)"), QStringList{"300|TRUE"});
    EXPECT_EQ(raw->Scalar("select count(*) from TOVARY where KODTOV = 4").toInt(), 0);
    // TOVAR has a fixed width, so the 13 characters typed for 301 come back with 7 spaces to make
    // 20.
    EXPECT_EQ(Rows(*raw, "select TOVAR from TOVARY where KODTOV in (5, 301) order by 1"),
              (QStringList{"');drop table TOVARY", "Робертс\"); --       "}));
    EXPECT_FALSE(table.UpdatesPending());

    table.Close();
    table.SetTableName("POSTAVSC");
    table.Open();
    table.Append();
    table.FieldByName("KODPOSTAVSC")->SetText("999");
    table.FieldByName("NAZVANIE")->SetText("'; drop table TOVARY; --");
    table.Post();
    Apply();
    EXPECT_EQ(raw->Scalar("select NAZVANIE from POSTAVSC where KODPOSTAVSC = 999").toString(),
              "'; drop table TOVARY; --");
    // 32 - 1 deleted + 1 appended = 32; the count also shows that none of the "drop table" texts
    // ran.
    EXPECT_EQ(raw->Scalar("select count(*) from TOVARY").toInt(), 32);
}

TEST_F(TableTest, EveryOpenReadsTheStructureTheServerHasNowOnAnyAttachment)
{
    // The questions on the system tables stay prepared on the attachment between opens; what
    // they answer is read anew each time.
    auto statements = [] { return fb::Live().held[static_cast<std::size_t>(fb::Kind::Statement)]; };
    // The count of statements held before the table is first opened. It need not be zero, so later
    // checks compare with it.
    const long none = statements();
    raw->Execute("create table KEPT (A integer not null, B integer)");
    raw->Execute("insert into KEPT values (1, 10)");
    table.SetTableName("KEPT");
    table.Open();
    EXPECT_EQ(FieldNames(), (QStringList{"A", "B"}));
    EXPECT_TRUE(TableMetadata::Load(db.Attachment(), tr.Transaction(), "KEPT").PrimaryKey().isEmpty());
    // Taken with the table open and the metadata questions already asked once, the same state in
    // which the count is compared after the reopening.
    const long open = statements();

    raw->Execute("alter table KEPT add C computed by (B * 2)");
    // A is declared not null at creation so that it can become the key here, after the table was
    // already read once without one.
    raw->Execute("alter table KEPT add constraint KEPT_PK primary key (A)");
    table.Close();
    table.Open();
    EXPECT_EQ(FieldNames(), (QStringList{"A", "B", "C"}));
    EXPECT_FALSE(table.FieldByName("B")->ReadOnly());
    EXPECT_TRUE(table.FieldByName("C")->ReadOnly());
    EXPECT_EQ(TableMetadata::Load(db.Attachment(), tr.Transaction(), "KEPT").PrimaryKey(), QStringList{"A"});
    EXPECT_EQ(statements(), open); // kept, not piling up

    // Written by the key now: B edited, found by A as read.
    table.FieldByName("B")->SetText("11");
    table.Post();
    Apply();
    // The server works out C as 11 * 2 = 22; being computed, it cannot be part of the update.
    EXPECT_EQ(Rows(*raw, "select * from KEPT"), QStringList{"1|11|22"});

    // The transaction they were first prepared in may end: they belong to the attachment.
    table.Close();
    tr.Commit();
    raw->Execute("alter table KEPT add D integer");
    tr.StartTransaction();
    table.Open();
    EXPECT_EQ(FieldNames(), (QStringList{"A", "B", "C", "D"}));
    EXPECT_TRUE(table.FieldByName("C")->ReadOnly());
    EXPECT_FALSE(table.FieldByName("D")->ReadOnly());
    raw->Execute("alter table KEPT drop D");

    // A new attachment asks its own.
    raw->Execute("alter table KEPT drop C");
    // Closed from the inside out, table before connection; on the way back the connection, the
    // transaction and the table follow in that order.
    table.Close();
    db.Close();
    EXPECT_EQ(statements(), none); // gone with their attachment
    db.Open();
    tr.StartTransaction();
    table.Open();
    EXPECT_EQ(FieldNames(), (QStringList{"A", "B"}));
    EXPECT_EQ(TableMetadata::Load(db.Attachment(), tr.Transaction(), "KEPT").PrimaryKey(), QStringList{"A"});
}

TEST_F(TableTest, TableWithoutKeyAndOddNamesIsWrittenRowByRow)
{
    // no primary key, duplicate rows, NULLs, and names that need quoting
    raw->Execute("create table \"ODD \"\"Q\"\" T\" (\"A\"\"B\" integer, \"v\" varchar(10), N integer, "
                 "C2 computed by (N * 2))");
    // This row and the next are twins: no column value tells them apart. Three values are enough
    // for four columns because C2 is computed.
    raw->Execute("insert into \"ODD \"\"Q\"\" T\" values (1, 'x', 0)");
    raw->Execute("insert into \"ODD \"\"Q\"\" T\" values (1, 'x', 0)");
    raw->Execute("insert into \"ODD \"\"Q\"\" T\" values (2, null, null)");
    // The name is given as it is, without SQL quoting. In a statement it has to be wrapped in
    // quotes with the inner ones doubled, as in the texts sent through `raw`.
    table.SetTableName("ODD \"Q\" T");
    table.Open();
    EXPECT_EQ(FieldNames(), (QStringList{"A\"B", "v", "N", "C2"}));

    Locate(table, "A\"B", 1);
    table.FieldByName("v")->SetText("y");
    table.Post();
    Locate(table, "A\"B", 2);
    // In SQL a comparison with = is never true for NULL, so a search by v and N as read needs a
    // different test for them.
    table.FieldByName("N")->SetText("5"); // found although its columns as read are NULL
    table.Post();
    table.Append();
    table.FieldByName("A\"B")->SetText("3");
    table.Post();
    Apply();
    // Only one twin became y. C2 follows N, 5 * 2 = 10, and stays NULL where N is NULL.
    EXPECT_EQ(Rows(*raw, "select * from \"ODD \"\"Q\"\" T\" order by 1, 2"),
              (QStringList{"1|x|0|0", "1|y|0|0", "2|<null>|5|10", "3|<null>|<null>|<null>"}));

    table.Close();
    table.Open();
    Locate(table, "A\"B", 1);
    table.Delete();
    Apply();
    // Two rows had 1 in the first column, now differing in v; the delete takes one and leaves the
    // other.
    EXPECT_EQ(raw->Scalar("select count(*) from \"ODD \"\"Q\"\" T\" where \"A\"\"B\" = 1").toInt(), 1);
}

// A table with no key and only columns that cannot be compared (a text blob): its rows cannot be
// found again, a fact of the store that the user is told as such, not as a fault of the program.
TEST_F(TableTest, ATableWhoseRowsCannotBeFoundIsToldAsAFactOfTheStore)
{
    raw->Execute("create table NOTES (NOTE blob sub_type text)");
    raw->Execute("insert into NOTES values ('первая')");
    table.SetTableName("NOTES");
    table.Open();
    // The delete only enters the cache, so the refusal comes from Apply() and not from here.
    table.Delete();
    try {
        Apply();
        ADD_FAILURE() << "the delete was written without a way to find its row";
    } catch (const StoreFactError& e) {
        EXPECT_EQ(e.GetFact(), StoreFactError::Fact::NoRowKey);
        // Told() is given the exception being handled, and std::current_exception() yields that
        // only inside the catch block.
        const QString told = failure::Told(std::current_exception(), false);
        EXPECT_TRUE(told.startsWith("Изменения в таблице NOTES записать нельзя")) << told.toStdString();
    }
    // The refused delete stays in the cache and the row stays on the server, so the change is
    // neither lost nor half done.
    EXPECT_TRUE(table.UpdatesPending());
    EXPECT_EQ(raw->Scalar("select count(*) from NOTES").toInt(), 1);
}

TEST_F(TableTest, NamesAreCheckedAndAFailedOpenLeavesTheTableClosed)
{
    // The length that counts is in bytes: 15 Cyrillic letters take 30 in UTF-8, and the 16 letters
    // tried below take 32.
    const QString fifteen = QString::fromUtf8("ПОСТАВЩИКИГОРОД"); // 15 letters, 30 bytes
    raw->Execute("create table \"" + fifteen + "\" (X integer)");
    raw->Execute("insert into \"" + fifteen + "\" values (7)");
    table.SetTableName(fifteen);
    table.Open();
    EXPECT_EQ(table.RecordCount(), 1);
    table.Close();

    // The third name would close its own quotes and open TOVARY with no rows if it were pasted in
    // unquoted. Quoted properly, it is just a table that does not exist.
    const QString names[] = {QString::fromUtf8("ПОСТАВЩИКИГОРОДА"), // 16 letters: too long for the server
                             "NO_SUCH", "TOVARY\" where 1=0; --", ""};
    for (const QString& name : names) {
        // The setter takes even a bad name; the check comes at Open(). That this call works on the
        // next round also depends on the failed open having left the table closed.
        table.SetTableName(name);
        EXPECT_ANY_THROW(table.Open()) << name.toStdString();
        EXPECT_FALSE(table.Active());
        EXPECT_EQ(table.FieldCount(), 0);
        EXPECT_EQ(table.RecordCount(), 0);
        Apply(); // a closed table holds nothing to write
    }
    EXPECT_EQ(raw->Scalar("select count(*) from TOVARY").toInt(), 32);
    // After four failed opens the same object must still open a good table.
    table.SetTableName("TOVARY");
    table.Open();
    EXPECT_EQ(table.RecordCount(), 32);
}

TEST_F(TableTest, RefreshReadsTheCurrentRowByItsKey)
{
    table.Open();
    Locate(table, "KODTOV", 2);
    // Changed on the server after the table was read, so the table shows the new price only once
    // Refresh() has fetched the row again.
    raw->Execute("update TOVARY set CENA = 40 where KODTOV = 2");
    table.Refresh();
    EXPECT_EQ(table.FieldByName("CENA")->DisplayText(), "40");
}

} // namespace
