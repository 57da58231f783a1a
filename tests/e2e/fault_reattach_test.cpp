// The window attached again with an edit pending: after a restart of the same store's server the
// upper grid reads on past its first chunk, the edit kept; when another store answers at the
// address, nothing meant for the old one is written into it. Each result is read from a second
// attachment.
#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QSet>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

#include "platform/gui/GridView.h"
#include "platform/gui/TDBNavigator.h"
#include "tests/e2e/helpers/ReliabilitySupport.h"
#include "tests/e2e/helpers/WindowSupport.h"
#include "tests/support/BoxWatcher.h"
#include "tests/support/LogWatch.h"
#include "ui/Unit1.h"

namespace {

using windowtest::RowOf;
using windowtest::TypeAndPost;

class Reattach : public ::testing::Test {
protected:
    void Open() { form = windowtest::ShowWindow(); }
    void Press() { static_cast<QAbstractButton*>(form->Button1->Widget())->click(); }

    // The keys of the deliveries the upper grid holds, and the server's.
    QStringList GridKeys()
    {
        QAbstractItemModel* m = form->DBGrid1->View()->model();
        QStringList keys;
        for (int r = 0; r < m->rowCount(); ++r) {
            keys << m->data(m->index(r, 0)).toString().trimmed() + "|" + m->data(m->index(r, 1)).toString().trimmed();
        }
        keys.sort();
        return keys;
    }
    QStringList ServerKeys()
    {
        QStringList keys;
        for (const QVariantList& row : store.Connect()->Query("select KODTOV, KODPOSTAVSC from PRODUCTION")) {
            keys << row[0].toString() + "|" + row[1].toString();
        }
        keys.sort();
        return keys;
    }

    reltest::ServedStore store;
    fbtest::BoxWatcher boxes;
    std::unique_ptr<TForm1> form;
};

// The cursor of the upper grid died with the server at its first chunk; the table switch attached
// again, the edit still pending. Ctrl+End then reaches the last delivery: every delivery of the
// server once, the edit kept, and the press posts it.
TEST_F(Reattach, AfterARestartTheGridReadsOnPastItsFirstChunkKeepingTheEdit)
{
    store.Connect()->Execute("execute block as declare i integer = 0; begin while (i < 2500) do begin "
                             "insert into PRODUCTION (KODTOV, KODPOSTAVSC, KOLIC) values (30000, :i, :i); "
                             "i = i + 1; end end");
    Open();
    ASSERT_LT(form->DBGrid1->View()->model()->rowCount(), 2000) << "only the first chunk is read at the open";
    TypeAndPost(form->DBGrid1, form->DBNavigator1, 0, "KOLIC", "4321");
    QAbstractItemModel* model = form->DBGrid1->View()->model();
    const QString edited = model->data(model->index(0, 0)).toString().trimmed() + "|" +
        model->data(model->index(0, 1)).toString().trimmed();
    store.server.Restart();
    windowtest::Pick(*form, 1);
    ASSERT_TRUE(boxes.Take().isEmpty());
    ASSERT_TRUE(form->IBQuery1->UpdatesPending());

    GridView* view = form->DBGrid1->View();
    view->setFocus();
    QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier);
    EXPECT_TRUE(boxes.Take().isEmpty());
    EXPECT_EQ(GridKeys().size(), ServerKeys().size());
    EXPECT_TRUE(GridKeys() == ServerKeys()) << "every delivery once";
    EXPECT_EQ(view->currentIndex().row(), view->model()->rowCount() - 1);
    EXPECT_TRUE(form->IBQuery1->UpdatesPending());

    Press();
    EXPECT_TRUE(boxes.Take().isEmpty());
    const QStringList key = edited.split('|');
    EXPECT_EQ(store.Connect()
                  ->Scalar("select KOLIC from PRODUCTION where KODTOV = ? and KODPOSTAVSC = ?", {key[0], key[1]})
                  .toString(),
              "4321");
}

// Another store brought up at the address while a new delivery waited: the press finds it, the
// delivery is not written there but logged and dropped with a box, and both grids show the new
// store.
TEST_F(Reattach, AnotherStoreAtTheAddressGetsNothingMeantForTheOldOne)
{
    Open();
    QTest::mouseClick(form->DBNavigator1->Button(TNavigateBtn::nbInsert), Qt::LeftButton);
    form->IBQuery1->FieldByName("KODTOV")->SetText("31000");
    form->IBQuery1->FieldByName("KODPOSTAVSC")->SetText("7");
    form->IBQuery1->FieldByName("KOLIC")->SetText("77");
    QTest::mouseClick(form->DBNavigator1->Button(TNavigateBtn::nbPost), Qt::LeftButton);
    ASSERT_TRUE(form->IBQuery1->UpdatesPending());

    store.server.Stop();
    {
        // the other store: the same schema and demo rows, made at another moment
        fbtest::StoreDatabase other(true);
        ASSERT_TRUE(QFile::remove(store.store.Path()));
        ASSERT_TRUE(QFile::copy(other.Path(), store.store.Path()));
    }
    store.server.Start();
    store.Connect()->Execute("insert into PRODUCTION (KODTOV, KODPOSTAVSC, KOLIC) values (31001, 1, 1)");

    fbtest::LogWatch log;
    Press();
    const QStringList texts = boxes.Take();
    ASSERT_EQ(texts.size(), 1) << texts.join(" || ").toStdString();
    EXPECT_TRUE(texts[0].contains("другая база данных")) << texts[0].toStdString();
    EXPECT_TRUE(log.Added().contains("KODTOV=31000, KODPOSTAVSC=7")) << log.Added().toStdString();
    EXPECT_EQ(store.Connect()->Scalar("select count(*) from PRODUCTION where KODTOV = 31000").toInt(), 0);
    EXPECT_FALSE(form->IBQuery1->UpdatesPending());
    // the upper grid shows the store that answers now
    EXPECT_GE(RowOf(form->DBGrid1, {"31001", "1"}), 0);
    EXPECT_TRUE(GridKeys() == ServerKeys());
}

} // namespace
