// Which fields a dataset can change: those some statement of it writes. A column the update
// statements leave out, or a computed column of the reference table, refuses every change with a
// message naming it, and its NOT NULL does not stop a post (the server fills it).

#include <functional>

#include "tests/db/dataset_fixture.h"

namespace {

class ReadOnlyTest : public dstest::StoreTest {
protected:
    // The names of the fields of an open dataset that are read-only.
    static QStringList ReadOnlyFields(TIBCustomDataSet& ds)
    {
        QStringList out;
        for (int i = 0; i < ds.FieldCount(); ++i) {
            if (ds.Fields(i)->ReadOnly()) {
                out << ds.Fields(i)->FieldName();
            }
        }
        return out;
    }
};

TEST_F(ReadOnlyTest, DeliveriesFieldsAreWritableOnlyWhenAStatementWritesThem)
{
    raw->Execute("alter table PRODUCTION add NOTE varchar(40) default 'x' not null");
    const QStringList modify = dstest::Lines(dstest::DefinitionProperties("IBUpdateSQL1"), "ModifySQL");
    const QStringList insert = dstest::Lines(dstest::DefinitionProperties("IBUpdateSQL1"), "InsertSQL");
    const struct {
        const char* what;
        QStringList modify, insert;
        QStringList readOnly;
    } cases[] = {
        {"the window's statements", modify, insert, {"NOTE"}},
        {"written on insert only",
         {"update PRODUCTION set KOLIC = :KOLIC where KODTOV = :OLD_KODTOV"},
         {"insert into PRODUCTION (KODTOV, KODPOSTAVSC, NOTE) values (:KODTOV, :KODPOSTAVSC, :NOTE)"},
         {"DATPOST", "SROKREAL"}},
        {"named only as it was read",
         {"update PRODUCTION set KOLIC = :kolic where KODTOV = :OLD_KODTOV and NOTE = :\"OLD_NOTE\""},
         {},
         {"KODTOV", "KODPOSTAVSC", "DATPOST", "SROKREAL", "NOTE"}},
        {"in a comment or a string",
         {"update PRODUCTION set KOLIC = :KOLIC /* :NOTE */, NOTE = ':NOTE'"},
         {},
         {"KODTOV", "KODPOSTAVSC", "DATPOST", "SROKREAL", "NOTE"}},
    };
    for (const auto& c : cases) {
        query.Close();
        update.SetModifySQL(c.modify);
        update.SetInsertSQL(c.insert);
        query.Open();
        EXPECT_EQ(ReadOnlyFields(query), c.readOnly) << c.what;
    }

    // without statements nothing is written and the apply says so: no field is singled out
    query.Close();
    query.SetUpdateObject(nullptr);
    query.Open();
    EXPECT_EQ(ReadOnlyFields(query), QStringList{});
}

TEST_F(ReadOnlyTest, AReadOnlyFieldRefusesEveryChangeNamingItselfAndTheServerFillsIt)
{
    raw->Execute("alter table PRODUCTION add NOTE varchar(40) default 'из магазина' not null");
    query.Open();
    Locate(query, "KODTOV", 1, "KODPOSTAVSC", 101);
    TField* note = query.FieldByName("NOTE");
    const std::function<void()> changes[] = {
        [&] { note->SetText("x"); },
        [&] { note->SetValue(QStringLiteral("x")); },
        [&] { note->SetNull(); },
    };
    for (const auto& change : changes) {
        try {
            change();
            ADD_FAILURE() << "a change of NOTE was taken";
        } catch (const InputError& e) {
            EXPECT_NE(std::string(e.what()).find("«NOTE»"), std::string::npos) << e.what();
        }
        EXPECT_EQ(query.State(), TDataSetState::dsBrowse);
        EXPECT_FALSE(query.UpdatesPending());
    }

    // a new delivery with NOTE left empty posts, and the server gives it its default
    query.Append();
    query.FieldByName("KODTOV")->SetText("90");
    query.FieldByName("KODPOSTAVSC")->SetText("900");
    EXPECT_THROW(note->SetText("x"), InputError);
    query.Post();
    Apply();
    EXPECT_EQ(raw->Scalar("select NOTE from PRODUCTION where KODTOV = 90 and KODPOSTAVSC = 900").toString(),
              QStringLiteral("из магазина"));
}

TEST_F(ReadOnlyTest, ComputedColumnsOfTheTableAreReadOnlyAsTheServerHasThemAtEachOpen)
{
    table.Open();
    EXPECT_EQ(ReadOnlyFields(table), QStringList{});
    table.Close();
    raw->Execute("alter table TOVARY add CENA2 computed by (CENA * 2)");
    table.Open();
    EXPECT_EQ(ReadOnlyFields(table), QStringList{"CENA2"});
    Locate(table, "KODTOV", 1);
    EXPECT_THROW(table.FieldByName("CENA2")->SetText("1"), InputError);
    table.FieldByName("CENA")->SetText("10");
    table.Post();
    Apply();
    EXPECT_EQ(raw->Scalar("select cast(CENA2 as integer) from TOVARY where KODTOV = 1").toInt(), 20);
}

} // namespace
