// Text typed into fields of every kind the server describes: strict parsing, clear Russian
// messages, nothing changed on refusal, and exact display.

#include "tests/db/dataset_fixture.h"

using dstest::Rows;

namespace {

// Checks how typed text becomes a stored column value, mostly on a one-row table KINDS with one
// column for each server type under test. The tests type through SetText and read back through
// DisplayText on the dataset, while the raw connection asks the server directly what it holds. An
// accepted edit travels in two steps, Post and then Apply, so a query over raw shows it only after
// both. The dataset and the raw connection are inherited, which is why SetUp runs the base fixture
// before it touches either.
class FieldInputTest : public dstest::StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        // ID and RQ are the only columns declared not null; every other one can be emptied to NULL
        // by a test.
        raw->Execute("create table KINDS (ID integer not null primary key, S smallint, I integer, B bigint, "
                     "F float, D double precision, N numeric(9,2), N18 numeric(18,4), C char(5), V varchar(10), "
                     "DT date, TM time, TS timestamp, M blob sub_type text, RQ integer not null)");
        raw->Execute("insert into KINDS values (1, 1, 1, 1, 1.1, 2.5, 12.5, 1, 'ab', 'xyz', '2024-02-29', "
                     "'10:30:00', '2024-02-29 10:30:00', 'memo text', 1)");
        table.SetTableName("KINDS");
        table.Open();
        // A fatal failure in SetUp keeps the test body from running, so no test edits a missing
        // row.
        ASSERT_EQ(table.RecordCount(), 1);
    }

    // Evaluates a select list over row 1 on the server. Rows joins the columns of a row with '|';
    // if no row comes back, value(0) gives an empty string and the caller's comparison fails.
    QString Server(const QString& expr) { return Rows(*raw, "select " + expr + " from KINDS where ID = 1").value(0); }
};

TEST_F(FieldInputTest, DescribesTheServerTypes)
{
    struct Case {
        const char* field;
        TFieldType type;
        // Length in characters, nonzero only for the string columns; numerics report 0 here and
        // carry their decimals in scale.
        int size;
        int scale;
        // True for CHAR alone, whose values come back padded to the full length.
        bool fixed;
        bool required;
    };
    const Case cases[] = {
        {"ID", TFieldType::ftInteger, 0, 0, false, true},  {"S", TFieldType::ftSmallint, 0, 0, false, false},
        {"B", TFieldType::ftLargeint, 0, 0, false, false}, {"F", TFieldType::ftFloat, 0, 0, false, false},
        {"D", TFieldType::ftFloat, 0, 0, false, false},    {"N", TFieldType::ftBCD, 0, 2, false, false},
        {"N18", TFieldType::ftBCD, 0, 4, false, false},    {"C", TFieldType::ftString, 5, 0, true, false},
        {"V", TFieldType::ftString, 10, 0, false, false},  {"DT", TFieldType::ftDate, 0, 0, false, false},
        {"TM", TFieldType::ftTime, 0, 0, false, false},    {"TS", TFieldType::ftDateTime, 0, 0, false, false},
        {"M", TFieldType::ftMemo, 0, 0, false, false},     {"RQ", TFieldType::ftInteger, 0, 0, false, true},
    };
    for (const Case& c : cases) {
        TField* f = table.FieldByName(c.field);
        EXPECT_EQ(f->DataType(), c.type) << c.field;
        EXPECT_EQ(f->Size(), c.size) << c.field;
        EXPECT_EQ(f->Scale(), c.scale) << c.field;
        EXPECT_EQ(f->Fixed(), c.fixed) << c.field;
        EXPECT_EQ(f->Required(), c.required) << c.field;
    }
    // display: exact numerics, floats without noise, dates dd.mm.yyyy, CHAR without its pad
    EXPECT_EQ(table.FieldByName("F")->DisplayText(), "1.1");
    // The column's scale decides the decimals: 12.5 in numeric(9,2) shows as 12.50, and 1 in
    // numeric(18,4) as 1.0000.
    EXPECT_EQ(table.FieldByName("N")->DisplayText(), "12.50");
    EXPECT_EQ(table.FieldByName("N")->Value().toString(), "12.50");
    EXPECT_EQ(table.FieldByName("N18")->DisplayText(), "1.0000");
    EXPECT_EQ(table.FieldByName("C")->DisplayText(), "ab");
    // AsString keeps the pad that DisplayText drops: 'ab' in char(5) is followed by three blanks.
    EXPECT_EQ(table.FieldByName("C")->AsString(), "ab   ");
    EXPECT_EQ(table.FieldByName("DT")->DisplayText(), "29.02.2024");
    EXPECT_EQ(table.FieldByName("TS")->DisplayText(), "29.02.2024 10:30:00");
    EXPECT_EQ(table.FieldByName("M")->DisplayText(), "memo text");
}

TEST_F(FieldInputTest, RefusesBadTextWithAClearMessageAndChangesNothing)
{
    struct Case {
        const char* field;
        const char* text;
        // A fragment the message must contain, not the whole message.
        const char* reason;
    };
    // The limits follow from the storage. A smallint ends at 32767, so 40000 is out. N keeps
    // hundredths in 32 bits, so 21474837 would need 2147483700, above 2147483647. A float near
    // 123456789 moves in steps of 8 and lands on 123456792. For dates, text of the right form with
    // an impossible day gets another reason than text that has no date form.
    const Case cases[] = {
        {"S", "abc", "не целое число"},
        {"S", "12.5", "не целое число"},
        {"S", "40000", "вне допустимого диапазона"},
        {"I", "99999999999", "вне допустимого диапазона"},
        {"B", "99999999999999999999", "вне допустимого диапазона"},
        {"F", "1e39", "вне допустимого диапазона"},
        {"D", "1,2,3", "не число"},
        {"D", "01.12.2026", "не число"},
        {"D", "12р", "не число"},
        // more digits than the slot keeps, or too small for it: stored, it would be another number
        {"F", "123456789", "сохранилось бы 123456792"},
        {"F", "3.14159265", "сохранилось бы 3.1415927"},
        {"F", "1e-50", "сохранилось бы 0"},
        {"D", "0.10000000000000001", "сохранилось бы 0.1"},
        {"D", "4.9e-324", "сохранилось бы 5e-324"},
        {"N", "12.345", "знаков после запятой"},
        {"N", "21474837", "вне допустимого диапазона"},
        {"N", "1x", "не число"},
        {"C", "abcdef", "длиннее 5 символов"},
        {"V", "смайл 😀", "WIN1251"},
        {"V", "ℕ", "WIN1251"},
        {"DT", "30.02.2024", "такой даты нет"},
        {"DT", "2024-02-30", "такой даты нет"},
        {"DT", "32.01.2024", "такой даты нет"},
        {"DT", "31/12/2024", "не дата"},
        {"DT", "завтра", "не дата"},
        {"TM", "25:00", "не время"},
        {"TS", "29.02.2023 10:00", "такой даты нет"},
    };
    // The snapshot is taken over raw, so it shows the server's row and not the dataset's cached
    // copy.
    const QString before = Rows(*raw, "select * from KINDS").join(';');
    for (const Case& c : cases) {
        TField* f = table.FieldByName(c.field);
        const QString shown = f->DisplayText();
        try {
            f->SetText(QString::fromUtf8(c.text));
            // Reached only if SetText did not throw; the loop goes on, so one run reports every
            // text wrongly accepted.
            ADD_FAILURE() << c.field << " took " << c.text;
        } catch (const InputError& e) {
            const std::string msg = e.what();
            // The message has to name the field in «», so the user knows which cell was refused.
            EXPECT_NE(msg.find(std::string("«") + c.field + "»"), std::string::npos) << msg;
            EXPECT_NE(msg.find(c.reason), std::string::npos) << c.field << " " << c.text << ": " << msg;
        }
        EXPECT_EQ(f->DisplayText(), shown) << c.field << " " << c.text;
        EXPECT_EQ(table.State(), TDataSetState::dsBrowse) << "a refused text does not even start an edit";
    }
    EXPECT_FALSE(table.UpdatesPending());
    // Apply runs although nothing should be pending: a change that slipped past the checks above
    // would be written now and show in the comparison below.
    Apply();
    EXPECT_EQ(Rows(*raw, "select * from KINDS").join(';'), before);
}

TEST_F(FieldInputTest, TakesGoodTextAndWritesItExactly)
{
    struct Case {
        const char* field;
        const char* text;
        const char* shown;
    };
    // All cases go into one row within one edit, so for a repeated field the last text is the one
    // posted: N ends at -0.07 and DT at 2024-02-29. The order of the entries therefore matters to
    // the server check below.
    const Case cases[] = {
        {"S", " -32768 ", "-32768"},
        {"B", "9223372036854775807", "9223372036854775807"},
        {"F", "0,1", "0.1"},
        {"D", "12,5", "12.5"},
        {"N", "12,5", "12.50"},
        {"N", "-0.07", "-0.07"},
        {"N18", "123456789.1234", "123456789.1234"},
        {"C", "кот", "кот"},
        {"V", "Молоко 3,2", "Молоко 3,2"},
        {"DT", "1.3.2024", "01.03.2024"},
        {"DT", "2024-02-29", "29.02.2024"},
        {"TM", "7:05", "07:05:00"},
        {"TM", "12:30:00.1234", "12:30:00.1234"}, // to the ten-thousandth the slot holds
        {"TM", "12:30:00,5", "12:30:00.500"},
        {"TS", "28.02.2023 23:59:59", "28.02.2023 23:59:59"},
        {"M", "длинный\nтекст", "длинный\nтекст"},
    };
    for (const Case& c : cases) {
        table.FieldByName(c.field)->SetText(QString::fromUtf8(c.text));
        EXPECT_EQ(table.FieldByName(c.field)->DisplayText(), QString::fromUtf8(c.shown)) << c.field;
    }
    table.Post();
    Apply();
    // The casts make the server write the numbers and the memo as text, so the stored value is
    // compared and not the client's formatting. C shows its pad again, three letters and two
    // blanks.
    EXPECT_EQ(Server("S, B, cast(N as varchar(20)), cast(N18 as varchar(30)), C, V, DT, cast(M as varchar(100))"),
              "-32768|9223372036854775807|-0.07|123456789.1234|кот  |Молоко 3,2|2024-02-29|длинный\nтекст");
    // 0.1 has no exact float, so F is rounded to four decimals first; 12.5 is exact in binary and
    // can be compared with =.
    EXPECT_EQ(Server("cast(F as numeric(9,4)), D = 12.5"), "0.1000|TRUE");
    // Reopening makes the dataset fetch the row again, so the values below come from the server
    // and not from the edit just made.
    table.Close();
    table.Open();
    EXPECT_EQ(table.FieldByName("M")->DisplayText(), "длинный\nтекст");
    EXPECT_EQ(table.FieldByName("TS")->DisplayText(), "28.02.2023 23:59:59");
}

// A double is shown to 15 digits, which are not always its shortest exact text: what a cell shows
// is taken back as it stands, the next edit of the same cell included.
TEST_F(FieldInputTest, WhatADoubleCellShowsIsTakenBack)
{
    TField* d = table.FieldByName("D");
    // Both texts have more than 15 significant digits. The second rounds to 0.3 at 15 digits,
    // which is a different double, so comparing the shown text strictly with the stored value
    // would refuse it.
    for (const char* text : {"-40055555555553280", "0.30000000000000004"}) {
        d->SetText(QString::fromUtf8(text));
        const QString shown = d->DisplayText();
        EXPECT_NO_THROW(d->SetText(shown)) << text << " shown as " << shown.toStdString();
        EXPECT_EQ(d->DisplayText(), shown) << text;
    }
    // The edit is still open after the loop; it is dropped, as only the cell's behaviour is of
    // interest here.
    table.Cancel();
}

// A memo is written in its column's own character set, the one it is read back in.
TEST_F(FieldInputTest, MemosKeepTheirTextInEveryCharacterSet)
{
    raw->Execute("create table MEMOS (ID integer not null primary key, W blob sub_type text character set win1251, "
                 "U blob sub_type text character set utf8, F blob sub_type text character set unicode_fss)");
    raw->Execute("insert into MEMOS (ID) values (1)");
    table.Close();
    table.SetTableName("MEMOS");
    table.Open();
    // Every character here exists in WIN1251, so all three columns can hold the text. UTF-8 needs
    // two bytes for each Cyrillic letter where WIN1251 needs one, so bytes in the wrong set would
    // not read back as this text.
    const QString text = QStringLiteral("Сыр «Российский», 1 кг");
    for (const char* field : {"W", "U", "F"}) {
        table.FieldByName(field)->SetText(text);
    }
    table.Post();
    Apply();
    // The server decodes each memo by its column's own set, which checks the writing apart from
    // the client's reading, tested after the reopen.
    EXPECT_EQ(Rows(*raw, "select cast(W as varchar(40)), cast(U as varchar(40)), cast(F as varchar(40)) from MEMOS"),
              QStringList{text + u'|' + text + u'|' + text});
    table.Close();
    table.Open();
    for (const char* field : {"W", "U", "F"}) {
        EXPECT_EQ(table.FieldByName(field)->DisplayText(), text) << field;
    }
}

TEST_F(FieldInputTest, EmptiedCellIsNullForEveryKindAndBlanksStayInNullableText)
{
    // ID and RQ are left out because they refuse NULL.
    for (const char* field : {"S", "I", "B", "F", "D", "N", "C", "V", "DT", "TM", "TS", "M"}) {
        table.FieldByName(field)->SetText("");
        EXPECT_TRUE(table.FieldByName(field)->IsNull()) << field;
    }
    table.Post();
    Apply();
    // "is null" tells a real NULL from an empty string, which would also look blank in the cell.
    EXPECT_EQ(Server("S is null, I is null, B is null, F is null, D is null, N is null, C is null, "
                     "V is null, DT is null, TM is null, TS is null, M is null"),
              "TRUE|TRUE|TRUE|TRUE|TRUE|TRUE|TRUE|TRUE|TRUE|TRUE|TRUE|TRUE");

    // blanks alone are text as typed where the column takes NULL
    table.FieldByName("V")->SetText("  ");
    // A single blank in char(5) is filled up to five by the server, hence the length 5 below,
    // while V keeps just the two blanks typed.
    table.FieldByName("C")->SetText(" ");
    EXPECT_FALSE(table.FieldByName("V")->IsNull());
    table.Post();
    Apply();
    EXPECT_EQ(Server("'[' || V || ']', C is null, char_length(C)"), "[  ]|FALSE|5");
}

TEST_F(FieldInputTest, RequiredFieldEmptiedIsRefusedAtPostNamingIt)
{
    table.Close();
    table.SetTableName("TOVARY");
    table.Open();
    // Read before the loop, since one of the cases empties KODTOV itself.
    const QString kodtov = table.FieldByName("KODTOV")->AsString();
    // empty text and blanks alone in a required string, empty text in a required number
    struct Case {
        const char* field;
        const char* text;
    };
    for (const Case& c : {Case{"TOVAR", ""}, Case{"TOVAR", "   "}, Case{"KODTOV", ""}, Case{"CENA", " "}}) {
        SCOPED_TRACE(std::string(c.field) + " «" + c.text + "»");
        table.FieldByName(c.field)->SetText(c.text);
        // SetText takes the empty value without complaint, even in a required field; the refusal
        // comes only from Post.
        EXPECT_TRUE(table.FieldByName(c.field)->IsNull());
        try {
            table.Post();
            FAIL() << "a required field went empty";
        } catch (const InputError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Поле «") + c.field + "» должно иметь значение");
        }
        EXPECT_EQ(table.State(), TDataSetState::dsEdit) << "the edit stays for the user to mend";
        // Without this the emptied field would stay in the open edit and the next case could be
        // refused for the wrong field.
        table.Cancel();
    }
    EXPECT_FALSE(table.UpdatesPending());
    EXPECT_EQ(Rows(*raw, "select count(*) from TOVARY where KODTOV = ? and TOVAR = ''", {kodtov}), QStringList{"0"});
}

} // namespace
