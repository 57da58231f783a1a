// The program as it starts, with a clerk played from inside: run by the memory-limit
// test, which limits this process's address space once it says READY. The clerk changes one
// delivery, reads the deliveries to the last row (Ctrl+End), presses the post button and closes
// the window. Each step and the text of each message box go to stdout, one line each.
//
// With the argument "qt-fails-in-post" the clerk instead types in a large batch of deliveries and
// presses the post button, and Qt's own work fails to allocate while the post runs (an event of
// the busy box's): the run must end in order, with nothing of the post on the server.
#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <string>

#include "platform/core/Progress.h"
#include "platform/gui/GridView.h"
#include "platform/gui/TDBNavigator.h"
#include "platform/gui/TApplication.h"
#include "tests/support/DeliveryBatch.h"
#include "ui/Startup.h"
#include "ui/Unit1.h"

namespace {

void Say(const QString& line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Every message box is told and answered with its first button, as the clerk would.
void AnswerBoxes(QObject* context)
{
    auto* timer = new QTimer(context);
    QObject::connect(timer, &QTimer::timeout, [] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || box->buttons().isEmpty()) {
            return;
        }
        Say(QStringLiteral("BOX ") + box->text().replace(u'\n', u' '));
        box->buttons().first()->click();
    });
    timer->start(10);
}

void Play()
{
    Say(QStringLiteral("READY"));
    char go[16] = {};
    if (!std::fgets(go, sizeof go, stdin)) { // the limit is set before the answer comes
        QApplication::quit();
        return;
    }
    AnswerBoxes(Form1);

    GridView* view = Form1->DBGrid1->View();
    TIBCustomDataSet* ds = Form1->IBQuery1;
    // one delivery changed in the grid and posted to the cache
    view->setFocus();
    view->setCurrentIndex(view->model()->index(0, ds->FieldByName(QStringLiteral("KOLIC"))->Index()));
    QTest::keyClick(view, Qt::Key_F2);
    if (view->Editor()) {
        view->Editor()->selectAll();
        QTest::keyClicks(view->Editor(), QStringLiteral("-4242"));
        QTest::keyClick(view->Editor(), Qt::Key_Return);
    }
    QTest::mouseClick(Form1->DBNavigator1->Button(TNavigateBtn::nbPost), Qt::LeftButton);
    Say(QStringLiteral("EDITED %1 %2 %3")
            .arg(ds->FieldByName(QStringLiteral("KODTOV"))->AsString(),
                 ds->FieldByName(QStringLiteral("KODPOSTAVSC"))->AsString(),
                 ds->UpdatesPending() ? QStringLiteral("pending") : QStringLiteral("none")));

    // to the last row, twice: the second try starts where the first stopped
    for (int i = 0; i < 2; ++i) {
        view->setFocus();
        QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier);
        Say(QStringLiteral("FETCHED %1").arg(ds->RecordCount()));
    }
    QTest::mouseClick(Form1->Button1->Widget(), Qt::LeftButton);
    Say(QStringLiteral("POSTED %1").arg(ds->UpdatesPending() ? QStringLiteral("pending") : QStringLiteral("none")));
    Form1->close();
}

void FailInPost()
{
    Say(QStringLiteral("READY"));
    // typed in by the dataset directly: the grid would repaint on every row
    Form1->DataSource1->SetDataSet(nullptr);
    fbtest::AppendDeliveries(*Form1->IBQuery1, 50000, 2000000, 1);
    // the first of the box's events once the post is under way fails as Qt's own allocation would
    auto* timer = new QTimer(Form1);
    QObject::connect(timer, &QTimer::timeout, [] {
        if (progress::Busy()) {
            Say(QStringLiteral("FAILING"));
            throw std::bad_alloc();
        }
    });
    timer->start(1);
    QTest::mouseClick(Form1->Button1->Widget(), Qt::LeftButton);
    Say(QStringLiteral("POSTED"));
    Form1->close();
}

} // namespace

int main(int argc, char** argv)
{
    const bool failInPost = argc > 1 && std::string(argv[1]) == "qt-fails-in-post";
    if (!StartMainWindow()) {
        return 1;
    }
    QTimer::singleShot(0, [failInPost] { failInPost ? FailInPost() : Play(); });
    Application->Run();
    Say(QStringLiteral("ENDED"));
    return 0;
}
