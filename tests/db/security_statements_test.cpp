// Nothing the user types or the server names can change what a statement does: values travel as
// parameters, and table and column names from the metadata are quoted. A table whose names carry
// quotes and SQL, and values that read like SQL, go through the table dataset and the apply and
// come back exactly, with the rest of the store untouched.
#include <gtest/gtest.h>

#include "tests/db/dataset_fixture.h"

namespace {

using SecurityStatements = dstest::StoreTest;

const QString kTable = QStringLiteral("SEC\"T; drop table TOVARY; --");
const char* kTableSql = "\"SEC\"\"T; drop table TOVARY; --\"";

TEST_F(SecurityStatements, HostileNamesAndValuesAreDataNeverSql)
{
    raw->Execute(QString("create table %1 (\"K\"\"EY\" integer not null primary key, "
                         "\"V'AL\" varchar(60), \"x\"\"; delete from TOVARY; --\" varchar(60))")
                     .arg(kTableSql));
    raw->Execute(QString("insert into %1 values (1, 'один', 'два')").arg(kTableSql));
    raw->Execute(QString("insert into %1 values (2, 'три', null)").arg(kTableSql));
    const QString goods = dstest::Rows(*raw, "select * from TOVARY order by KODTOV").join(';');
    const QString deliveries = dstest::Rows(*raw, "select * from PRODUCTION order by 1, 2").join(';');

    const QStringList values = {
        "'; drop table TOVARY; --",           "\"; delete from TOVARY; --", "' or '1'='1", "?", ":\"KODTOV\"",
        "'||(select count(*) from TOVARY)||'"};
    table.SetTableName(kTable);
    table.Open();
    ASSERT_EQ(table.FieldCount(), 3);
    EXPECT_EQ(table.Fields(2)->FieldName(), "x\"; delete from TOVARY; --");
    Locate(table, "K\"EY", 1);
    table.Edit();
    table.FieldByName("V'AL")->SetText(values[0]);
    table.Fields(2)->SetText(values[1]);
    table.FieldByName("K\"EY")->SetText("10"); // the key moves: found by its value as read
    table.Post();
    Locate(table, "K\"EY", 2);
    table.Delete();
    for (int i = 2; i < values.size(); ++i) {
        table.Append();
        table.FieldByName("K\"EY")->SetValue(100 + i);
        table.FieldByName("V'AL")->SetText(values[i]);
        table.Fields(2)->SetText(values[i]);
        table.Post();
    }
    Apply();
    // And into the goods, whose name column is 20 characters.
    table.Close();
    table.SetTableName("TOVARY");
    table.Open();
    Locate(table, "KODTOV", 1);
    table.Edit();
    table.FieldByName("TOVAR")->SetText("'; drop table X; --");
    table.Post();
    Apply();

    EXPECT_EQ(dstest::Rows(*raw, QString("select * from %1 order by 1").arg(kTableSql)),
              (QStringList{"10|'; drop table TOVARY; --|\"; delete from TOVARY; --", "102|' or '1'='1|' or '1'='1",
                           "103|?|?", "104|:\"KODTOV\"|:\"KODTOV\"",
                           "105|'||(select count(*) from TOVARY)||'|'||(select count(*) from TOVARY)||'"}));
    EXPECT_EQ(raw->Scalar("select trim(TOVAR) from TOVARY where KODTOV = 1").toString(), "'; drop table X; --");
    QStringList goodsNow = dstest::Rows(*raw, "select * from TOVARY order by KODTOV");
    goodsNow.removeFirst();
    QStringList goodsThen = goods.split(';');
    goodsThen.removeFirst();
    EXPECT_EQ(goodsNow, goodsThen) << "the other goods are as they were";
    EXPECT_EQ(dstest::Rows(*raw, "select * from PRODUCTION order by 1, 2").join(';'), deliveries);
}

TEST_F(SecurityStatements, ATableNameWithSqlInItNamesNoOtherTable)
{
    const QString goods = dstest::Rows(*raw, "select * from TOVARY order by KODTOV").join(';');
    for (const char* name : {"TOVARY\" where 1=0 --", "TOVARY; drop table POSTAVSC",
                             "TOVARY\" union select * from \"TOVARY", "tovary", "rdb$database\"; --"}) {
        SCOPED_TRACE(name);
        table.SetTableName(QString::fromUtf8(name));
        EXPECT_THROW(table.Open(), std::exception);
        EXPECT_FALSE(table.Active());
    }
    EXPECT_EQ(dstest::Rows(*raw, "select * from TOVARY order by KODTOV").join(';'), goods);
    EXPECT_EQ(raw->Scalar("select count(*) from rdb$relations where rdb$relation_name = 'POSTAVSC'").toInt(), 1);
}

} // namespace
