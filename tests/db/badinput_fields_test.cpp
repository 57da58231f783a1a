// Hostile and odd cell input into every column of the store's three tables, through the datasets
// the window uses. Every text is either refused at once (a clear message naming the field, the
// value and the edit as they were, nothing written) or taken, and then the server holds exactly
// what the cell showed: nothing is stored garbled, shifted or rounded behind the user's back.
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include "tests/db/dataset_fixture.h"

namespace {

QString Repeat(const QString& s, int n)
{
    QString out;
    out.reserve(s.size() * n);
    for (int i = 0; i < n; ++i) {
        out += s;
    }
    return out;
}

// Inputs tried in every column. Some are good for some types: what matters is that each is
// either refused cleanly or stored exactly.
QStringList HostileInputs()
{
    return {
        // numbers and their edges
        "0",
        "-0",
        "+5",
        " 7",
        "7 ",
        "0005",
        "32767",
        "-32768",
        "32768",
        "-32769",
        "2147483647",
        "2147483648",
        "-2147483649",
        "99999999999999999999",
        "1e2",
        "1e308",
        "1e309",
        "-1e309",
        "4.9e-324",
        "1e-400",
        "12,5",
        "12.5",
        "1 000",
        "1.000,5",
        "0x1A",
        "nan",
        "NaN",
        "inf",
        "-inf",
        "Infinity",
        "１２",
        "−5",
        "٣",
        "+",
        "-",
        ".",
        ",",
        "e",
        "1e",
        "--1",
        // dates
        "29.02.2024",
        "29.02.2023",
        "30.02.2024",
        "31.04.2024",
        "00.01.2024",
        "01.13.2024",
        "2024-02-30",
        "0000-01-01",
        "01.01.0001",
        "31.12.9999",
        "01.01.10000",
        "2024-1-1",
        "1.1.2024",
        "31.12.1899",
        // text: lengths, code page, control characters
        "",
        " ",
        Repeat("Я", 20),
        Repeat("Я", 21),
        Repeat("x", 60),
        Repeat("x", 61),
        Repeat("ё", 100),
        Repeat("ё", 101),
        "Ёлка ёж",
        "€‰™",
        "😀",
        "日本",
        "ℕ",
        "Zürich",
        "tab\there",
        "line\nbreak",
        QString(QChar(0)),
        QStringLiteral("a") + QChar(0) + "b",
        QString(QChar(0xD800)),
        "\x7f",
        "'; drop table TOVARY; --",
        // a very long paste
        Repeat("1", 1000000),
        Repeat("Ж", 1000000),
    };
}

class BadInput : public dstest::StoreTest {
protected:
    struct Tally {
        int tried = 0;
        int refused = 0;
        int stored = 0;
        int refusedByServer = 0;
    };

    // Every input into every column of the first row of ds.
    void TryAll(TIBCustomDataSet& ds, Tally& tally)
    {
        ds.Open();
        ASSERT_GT(ds.RecordCount(), 0);
        for (int f = 0; f < ds.FieldCount(); ++f) {
            TField* field = ds.Fields(f);
            for (const QString& input : HostileInputs()) {
                SCOPED_TRACE(field->FieldName().toStdString() + " <- \"" + input.left(40).toStdString() + "\"");
                ++tally.tried;
                ds.First();
                const QString before = field->DisplayText();
                const QString otherBefore = ds.Fields((f + 1) % ds.FieldCount())->DisplayText();
                ds.Edit();
                QElapsedTimer t;
                t.start();
                try {
                    field->SetText(input);
                } catch (const InputError& e) {
                    ++tally.refused;
                    const QString msg = QString::fromUtf8(e.what());
                    EXPECT_TRUE(msg.contains(field->FieldName())) << msg.toStdString();
                    EXPECT_FALSE(msg.isEmpty());
                    // The edit goes on with the value as it was.
                    EXPECT_EQ(ds.State(), TDataSetState::dsEdit);
                    EXPECT_EQ(field->DisplayText(), before);
                    ds.Cancel();
                    EXPECT_FALSE(ds.UpdatesPending());
                    continue;
                } catch (const std::exception& e) {
                    ADD_FAILURE() << "not an input error: " << e.what();
                    ds.Cancel();
                    continue;
                }
                const QString shown = field->DisplayText();
                try {
                    ds.Post();
                } catch (const InputError& e) {
                    // Taken as NULL, refused at the post: a required field.
                    ++tally.refused;
                    EXPECT_TRUE(field->Required()) << e.what();
                    EXPECT_EQ(ds.State(), TDataSetState::dsEdit);
                    ds.Cancel();
                    continue;
                }
                try {
                    Apply();
                } catch (const DatabaseError& e) {
                    // The server may refuse what the field took (a duplicate key): then nothing
                    // of it stays, and the user was told by the apply's failure.
                    ++tally.refusedByServer;
                    query.CancelUpdates();
                    table.CancelUpdates();
                    ds.First();
                    EXPECT_EQ(field->DisplayText(), before) << e.what();
                    continue;
                }
                ++tally.stored;
                // What the server holds now, read back by the row's key.
                ds.First();
                ds.Refresh();
                EXPECT_EQ(field->DisplayText(), shown) << "the server holds something else than the cell showed";
                if (field->DisplayText() == shown && ds.FieldCount() > 1) {
                    EXPECT_EQ(ds.Fields((f + 1) % ds.FieldCount())->DisplayText(), otherBefore);
                }
            }
        }
    }
};

TEST_F(BadInput, EveryColumnOfTheStoreRefusesCleanlyOrStoresExactly)
{
    Tally tally;
    TryAll(query, tally);
    TryAll(table, tally);
    table.Close();
    table.SetTableName("POSTAVSC");
    TryAll(table, tally);
    std::printf("inputs tried %d: refused %d, stored exactly %d, refused by the server %d\n", tally.tried,
                tally.refused, tally.stored, tally.refusedByServer);
    EXPECT_GT(tally.refused, 0);
    EXPECT_GT(tally.stored, 0);
}

TEST_F(BadInput, EmptyRequiredValuesAreRefusedAtPostAndTheEditStays)
{
    struct Case {
        TIBCustomDataSet* ds;
        const char* table;
        const char* field;
    };
    query.Open();
    table.Open();
    const QString goodsBefore = dstest::Rows(*raw, "select * from TOVARY order by KODTOV").join(';');
    const QString deliveriesBefore =
        dstest::Rows(*raw, "select * from PRODUCTION order by KODTOV, KODPOSTAVSC").join(';');
    for (const Case& c :
         {Case{&query, "PRODUCTION", "KODTOV"}, Case{&query, "PRODUCTION", "KODPOSTAVSC"},
          Case{&table, "TOVARY", "KODTOV"}, Case{&table, "TOVARY", "TOVAR"}, Case{&table, "TOVARY", "CENA"}}) {
        SCOPED_TRACE(std::string(c.table) + "." + c.field);
        for (bool inserting : {false, true}) {
            if (inserting) {
                c.ds->Append();
                for (int f = 0; f < c.ds->FieldCount(); ++f) {
                    const TFieldType type = c.ds->Fields(f)->DataType();
                    c.ds->Fields(f)->SetText(type == TFieldType::ftString     ? "Новый"
                                                 : type == TFieldType::ftDate ? "01.02.2024"
                                                                              : "77");
                }
            } else {
                c.ds->First();
                c.ds->Edit();
            }
            c.ds->FieldByName(c.field)->SetNull();
            try {
                c.ds->Post();
                ADD_FAILURE() << "posted a row without " << c.field;
            } catch (const InputError& e) {
                EXPECT_TRUE(QString::fromUtf8(e.what()).contains(c.field)) << e.what();
            }
            EXPECT_NE(c.ds->State(), TDataSetState::dsBrowse) << "the edit is kept";
            c.ds->Cancel();
        }
        EXPECT_FALSE(c.ds->UpdatesPending());
    }
    Apply();
    EXPECT_EQ(dstest::Rows(*raw, "select * from TOVARY order by KODTOV").join(';'), goodsBefore);
    EXPECT_EQ(dstest::Rows(*raw, "select * from PRODUCTION order by KODTOV, KODPOSTAVSC").join(';'), deliveriesBefore);
}

// A refused paste is quoted shortened in its message: the message box must not carry a
// megabyte of text, whether a number or a date field refuses it (a string field's message only
// says how long the text may be).
TEST_F(BadInput, ARefusedLongPasteIsNotEchoedWholeInTheMessage)
{
    query.Open();
    query.First();
    for (const char* name : {"KODTOV", "KOLIC", "DATPOST"}) {
        for (const QString& paste : {Repeat("1", 1000000), Repeat("Ж", 1000000)}) {
            query.Edit();
            try {
                query.FieldByName(name)->SetText(paste);
                ADD_FAILURE() << name << " took the paste";
            } catch (const InputError& e) {
                EXPECT_LT(std::string(e.what()).size(), 400u) << name;
            }
            query.Cancel();
        }
    }
}

} // namespace
