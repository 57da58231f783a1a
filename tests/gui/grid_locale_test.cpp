// The same grid under ru_RU.UTF-8 and under C: a price shows and edits with the locale's decimal
// separator ("42,5" and "42.5"), and either separator is taken back. Each locale runs in a child
// process of this executable, since a process reads its locale once.
#include <QApplication>
#include <QCoreApplication>
#include <QLineEdit>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "platform/gui/GridView.h"
#include "tests/support/FbTestSupport.h"
#include "ui/Unit1.h"

namespace {

// Blocks until the child ends and returns its stdout and stderr merged, so gtest's own lines
// surround the printed ones. After 120000 ms the expectation fails without stopping the test, and
// the output read so far is still returned.
QString RunChild(const QString& locale)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("SKLAD_TEST_CHILD", "1");
    // LC_ALL outranks LANG and the single LC_ variables, so the child's locale does not depend on
    // the one this process was started in.
    env.insert("LC_ALL", locale);
    env.insert("LANG", locale);
    env.remove("LC_NUMERIC");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // A DISABLED_ test does not run by the filter alone; the second flag is what lets it through.
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=GridLocale.DISABLED_Child", "--gtest_also_run_disabled_tests"});
    EXPECT_TRUE(child.waitForFinished(120000));
    return QString::fromUtf8(child.readAll());
}

TEST(GridLocale, PricesShowAndEditWithTheLocalesSeparatorAndTakeEither)
{
    fbtest::StoreDatabase store(true);
    struct Case {
        const char* locale;
        const char* shown; // TOVARY's first price, 42.5, in the grid
    };
    // Both children work on the same store, one after the other, and each expects 42.5 at first:
    // the child must not write its typed prices to the server.
    for (const Case& c : {Case{"ru_RU.UTF-8", "42,5"}, Case{"C", "42.5"}}) {
        SCOPED_TRACE(c.locale);
        const QString out = RunChild(QString::fromLatin1(c.locale));
        // The character after the two digits: "42,5" gives a comma, so "12,75" must be shown and
        // "13.25" must come back as "13,25".
        const QString sep = QString::fromLatin1(c.shown).mid(2, 1);
        const QString shown = QString::fromLatin1(c.shown);
        EXPECT_TRUE(out.contains("DISPLAY " + shown + " EDIT " + shown)) << out.toStdString();
        // VALUE has a point under either locale, since QString::number does not follow the locale.
        EXPECT_TRUE(out.contains("TYPED 12,75 VALUE 12.75 SHOWN 12" + sep + "75")) << out.toStdString();
        EXPECT_TRUE(out.contains("TYPED 13.25 VALUE 13.25 SHOWN 13" + sep + "25")) << out.toStdString();
    }
}

TEST(GridLocale, DISABLED_Child)
{
    if (!std::getenv("SKLAD_TEST_CHILD") || !std::getenv("SKLAD_DRIVE_C")) {
        GTEST_SKIP() << "run by PricesShowAndEditWithTheLocalesSeparatorAndTakeEither";
    }
    TForm1 form;
    form.Show();
    QApplication::processEvents();
    GridView* view = form.DBGrid2->View();
    TIBCustomDataSet* ds = form.IBTable1;
    const int column = ds->FieldByName("CENA")->Index();
    QAbstractItemModel* m = view->model();
    const QModelIndex cell = m->index(0, column);
    std::printf("DISPLAY %s EDIT %s\n", m->data(cell).toString().toUtf8().constData(),
                m->data(cell, Qt::EditRole).toString().toUtf8().constData());
    for (const char* typed : {"12,75", "13.25"}) {
        view->setFocus();
        view->setCurrentIndex(cell);
        QTest::keyClick(view, Qt::Key_F2);
        // Without an editor no TYPED line follows, so the parent's expectations fail and show this
        // output.
        if (!view->Editor()) {
            std::printf("NO EDITOR\n");
            return;
        }
        view->Editor()->selectAll();
        QTest::keyClicks(view->Editor(), QString::fromLatin1(typed));
        QTest::keyClick(view->Editor(), Qt::Key_Return);
        std::printf("TYPED %s VALUE %s SHOWN %s\n", typed,
                    QString::number(ds->FieldByName("CENA")->Value().toDouble()).toUtf8().constData(),
                    m->data(cell).toString().toUtf8().constData());
    }
    std::fflush(stdout);
}

} // namespace
