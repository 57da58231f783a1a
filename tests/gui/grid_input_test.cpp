// Text typed or pasted into a cell's editor, key by key, for every kind of field: the editor keeps
// every character, so that the field either takes the text as typed or refuses it with one
// message naming it, the text left in the cell; each refusal is written to the log once. A memo
// keeps all that was pasted, through to the server.
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTest>

#include <memory>

#include "platform/db/fields/TField.h"
#include "platform/gui/DataSetModel.h"
#include "platform/gui/GridView.h"
#include "platform/gui/TDBGrid.h"
#include "platform/gui/TDBNavigator.h"
#include "tests/gui/grid_fixture.h"
#include "tests/support/LogWatch.h"

namespace {

// Types text key by key, as the keyboard does: Qt Test's own typing knows ASCII only.
void Keys(QWidget* w, const QString& text)
{
    for (const QChar ch : text) {
        if (ch.unicode() < 0x80) {
            QTest::keyClick(w, static_cast<char>(ch.unicode()));
        } else {
            QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(ch), Qt::NoModifier);
        }
    }
}

class GridInput : public gridtest::StoreForm {
protected:
    GridInput() : StoreForm(false) {}

    void SetUp() override
    {
        StoreForm::SetUp();
        raw = std::make_unique<fbtest::RawConnection>(store.Path());
        raw->Execute("create table KINDS (ID integer not null primary key, I integer, F float, "
                     "D double precision, N numeric(9,2), V varchar(10), DT date, TM time, TS timestamp, "
                     "M blob sub_type text, RQ integer not null)");
        raw->Execute("insert into KINDS (ID, I, F, D, N, V, DT, TM, TS, M, RQ) values (1, 7, 1.5, 2.5, 12.5, 'abc', "
                     "'2024-02-29', '10:30:00', '2024-02-29 10:30:00', 'memo', 1)");
        tr.Commit();
        tr.StartTransaction();
        table.SetDatabase(&db);
        table.SetTransaction(&tr);
        table.SetCachedUpdates(true);
        table.SetTableName(QStringLiteral("KINDS"));
        table.Open();
        source.SetDataSet(&table);
        grid = new TDBGrid(form.get());
        grid->SetLeft(8);
        grid->SetTop(8);
        grid->SetWidth(505);
        grid->SetHeight(201);
        grid->SetDataSource(&source);
        nav = new TDBNavigator(form.get());
        nav->SetTop(220);
        nav->SetDataSource(&source);
        view = grid->View();
        Show();
        view->setFocus();
    }

    void TearDown() override
    {
        source.SetDataSet(nullptr);
        table.Close();
        StoreForm::TearDown();
    }

    // Opens the editor on the first row's cell and types text into it key by key.
    void TypeInto(const char* field, const QString& text)
    {
        const int column = table.FieldByName(QString::fromLatin1(field))->Index();
        view->setFocus();
        view->setCurrentIndex(view->model()->index(0, column));
        QTest::keyClick(view, Qt::Key_F2);
        ASSERT_NE(view->Editor(), nullptr);
        view->Editor()->selectAll();
        QTest::keyClick(view->Editor(), Qt::Key_Delete);
        Keys(view->Editor(), text);
    }

    // The memo as the server holds it, read from the second attachment in pieces that its
    // reader takes.
    QString ServerMemo()
    {
        const int length = raw->Scalar("select char_length(M) from KINDS where ID = 1").toInt();
        QString text;
        for (int at = 1; at <= length; at += 200) {
            text +=
                raw->Scalar(
                       "select cast(substring(M from cast(? as integer) for 200) as varchar(200)) from KINDS where ID = 1",
                       {at})
                    .toString();
        }
        return text;
    }

    QWidget* Focused()
    {
        if (!QApplication::focusWidget()) {
            // offscreen does not hand the window its activation back when a box closes
            QApplication::setActiveWindow(form.get());
            QApplication::processEvents();
        }
        return QApplication::focusWidget();
    }

    TIBTable table;
    std::unique_ptr<fbtest::RawConnection> raw;
    TDBGrid* grid = nullptr;
    TDBNavigator* nav = nullptr;
    GridView* view = nullptr;
};

// What the editor used to change on its own (a key its validator dropped, a length it cut) and
// what the field itself would have stored as another value: each is refused now, once, by the
// field, and the text stays in the cell as typed.
TEST_F(GridInput, TextTheFieldCannotTakeAsTypedIsRefusedOnceAndStaysInTheCell)
{
    struct Case {
        const char* field;
        const char* typed;
        const char* reason;
    };
    const Case cases[] = {
        {"D", "01.12.2026", "не число"}, // a second separator, once dropped: 1.122026
        {"D", "12р", "не число"},        // a letter, once swallowed
        {"I", "1O", "не целое число"},   // the letter O for a zero
        {"I", "1 000", "не целое число"},
        {"N", "1.2.3", "не число"},
        {"F", "123456789", "сохранилось бы 123456792"}, // more digits than a FLOAT keeps
        {"D", "0.12345678901234567", "сохранилось бы 0.12345678901234566"},
        {"V", "одиннадцать", "длиннее 10 символов"}, // once cut at ten by the editor
        {"DT", "01.12.2026г", "не дата"},
        {"TM", "10:30 утра", "не время"},
        {"TS", "29.02.2024 10:30x", "не время"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " <- " + c.typed);
        const int column = table.FieldByName(QString::fromLatin1(c.field))->Index();
        const QString before = table.DisplayText(0, column);
        const fbtest::LogWatch log;
        ASSERT_NO_FATAL_FAILURE(TypeInto(c.field, QString::fromUtf8(c.typed)));
        ASSERT_EQ(view->Editor()->text(), QString::fromUtf8(c.typed)) << "the editor changed what was typed";
        QTest::keyClick(view->Editor(), Qt::Key_Return);
        const QStringList shown = boxes.Take();
        ASSERT_EQ(shown.size(), 1) << shown.join(" / ").toStdString();
        EXPECT_TRUE(shown[0].contains(QStringLiteral("Поле «%1»").arg(c.field))) << shown[0].toStdString();
        EXPECT_TRUE(shown[0].contains(QString::fromUtf8(c.reason))) << shown[0].toStdString();
        ASSERT_NE(view->Editor(), nullptr);
        EXPECT_EQ(view->Editor()->text(), QString::fromUtf8(c.typed));
        EXPECT_EQ(table.DisplayText(0, column), before);
        const QStringList logged = log.Blocks(QStringLiteral("Ошибка"));
        ASSERT_EQ(logged.size(), 1) << log.Added().toStdString();
        EXPECT_EQ(logged[0].count(shown[0]), 1) << logged[0].toStdString();
        QTest::keyClick(Focused(), Qt::Key_Escape);
        ASSERT_EQ(view->Editor(), nullptr);
    }
    EXPECT_FALSE(table.UpdatesPending());
}

// Good text is taken as it was typed, key by key, and reaches the server so.
TEST_F(GridInput, GoodTextIsTakenAsTyped)
{
    struct Case {
        const char* field;
        const char* typed;
        const char* shown;
    };
    const Case cases[] = {
        {"I", "-42", "-42"},
        {"F", "0.1", "0.1"},
        {"D", "12.75", "12.75"},
        {"N", "-0.07", "-0.07"},
        {"DT", "1.3.2024", "01.03.2024"},
        {"TM", "7:05", "07:05:00"},
        {"TS", "28.02.2023 23:59:59", "28.02.2023 23:59:59"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        ASSERT_NO_FATAL_FAILURE(TypeInto(c.field, QString::fromUtf8(c.typed)));
        QTest::keyClick(view->Editor(), Qt::Key_Return);
        EXPECT_TRUE(boxes.Take().isEmpty());
        EXPECT_EQ(table.FieldByName(QString::fromLatin1(c.field))->DisplayText(), QString::fromUtf8(c.shown));
    }
    // ten characters, as many as the field holds (eleven are refused above)
    ASSERT_NO_FATAL_FAILURE(TypeInto("V", QStringLiteral("десятьбукв")));
    QTest::keyClick(view->Editor(), Qt::Key_Return);
    EXPECT_TRUE(boxes.Take().isEmpty());
    table.Post();
    db.ApplyUpdates({&table});
    EXPECT_EQ(raw->Scalar("select I || '|' || cast(N as varchar(20)) || '|' || V || '|' || DT || '|' || TM "
                          "from KINDS where ID = 1")
                  .toString(),
              QStringLiteral("-42|-0.07|десятьбукв|2024-03-01|07:05:00.0000"));
    EXPECT_EQ(raw->Scalar("select count(*) from KINDS where D = 12.75 and cast(F as numeric(9,4)) = 0.1").toInt(), 1);
}

// A line edit holds 32 767 characters unless told otherwise: a memo pasted longer, and typed on,
// keeps every character through to the server.
TEST_F(GridInput, AMemoKeepsAllThatWasPastedAndTyped)
{
    const int column = table.FieldByName(QStringLiteral("M"))->Index();
    QString pasted;
    for (int i = 0; pasted.size() < 40000; ++i) {
        pasted += QStringLiteral("строка\t%1;\n").arg(i); // lines and tabs as a pasted memo has them
    }
    QApplication::clipboard()->setText(pasted);
    ASSERT_EQ(QApplication::clipboard()->text(), pasted) << "no clipboard on this platform";
    view->setCurrentIndex(view->model()->index(0, column));
    QTest::keyClick(view, Qt::Key_F2);
    ASSERT_NE(view->Editor(), nullptr);
    view->Editor()->selectAll();
    QTest::keyClick(view->Editor(), Qt::Key_V, Qt::ControlModifier);
    Keys(view->Editor(), QStringLiteral("конец"));
    const QString typed = pasted + QStringLiteral("конец");
    ASSERT_EQ(view->Editor()->text().size(), typed.size());
    QTest::keyClick(view->Editor(), Qt::Key_Return);
    EXPECT_TRUE(boxes.Take().isEmpty());
    table.Post();
    db.ApplyUpdates({&table});

    const QString stored = ServerMemo();
    EXPECT_EQ(stored.size(), typed.size());
    EXPECT_TRUE(stored == typed) << "the memo on the server is not what was pasted and typed";

    // Opened again in the editor and typed on, it is not cut either.
    view->setCurrentIndex(view->model()->index(0, column));
    QTest::keyClick(view, Qt::Key_F2);
    ASSERT_NE(view->Editor(), nullptr);
    EXPECT_EQ(view->Editor()->text().size(), typed.size());
    QTest::keyClick(view->Editor(), Qt::Key_End);
    Keys(view->Editor(), QStringLiteral("!"));
    QTest::keyClick(view->Editor(), Qt::Key_Return);
    table.Post();
    db.ApplyUpdates({&table});
    EXPECT_TRUE(ServerMemo() == typed + u'!');
}

// A required field left empty is refused at the post of its row: one message, one block in the
// log, the row still being edited.
TEST_F(GridInput, ARequiredFieldsRefusalAtThePostIsLoggedOnce)
{
    ASSERT_NO_FATAL_FAILURE(TypeInto("RQ", QString()));
    QTest::keyClick(view->Editor(), Qt::Key_Return);
    ASSERT_TRUE(boxes.Take().isEmpty());
    const fbtest::LogWatch log;
    nav->BtnClick(TNavigateBtn::nbPost);
    const QStringList shown = boxes.Take();
    ASSERT_EQ(shown, QStringList{"Поле «RQ» должно иметь значение"});
    EXPECT_EQ(table.State(), TDataSetState::dsEdit);
    const QStringList logged = log.Blocks(QStringLiteral("Ошибка"));
    ASSERT_EQ(logged.size(), 1) << log.Added().toStdString();
    EXPECT_EQ(logged[0].count(shown[0]), 1) << logged[0].toStdString();
    table.Cancel();
}

} // namespace
