// The main window against a private server that has stopped answering (SIGSTOP) before the user
// acts: each action that reaches the server (the press, each item of the table switch, the
// navigators' refresh, Ctrl+End past the rows read, closing the window) shows the busy box, which
// says that the server does not answer and offers "Не ждать". The stop gives the action up: the
// box stays, without its button, until the call is back, so that nothing else can start
// meanwhile, and then the action fails as any lost connection does. When the server runs again a
// second attachment finds nothing of the edits pending in the window. Nothing waits for a time:
// the server is stopped just before the action and the box is answered when it appears.
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>

#include "platform/gui/GridView.h"
#include "platform/gui/TDBGrid.h"
#include "platform/gui/TDBNavigator.h"
#include "platform/gui/TRadioGroup.h"
#include "tests/e2e/helpers/ReliabilitySupport.h"
#include "tests/support/BoxWatcher.h"
#include "ui/Unit1.h"

namespace {

// What the busy box showed from the moment the server was stopped: when it said that the server
// does not answer, whether it offered to stop waiting then, and, once stopped, whether it stayed
// up, buttonless and saying that the action is being given up, until the work was over.
class FrozenBoxWatcher {
public:
    explicit FrozenBoxWatcher(const QElapsedTimer& clock) : m_clock(clock)
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Look(); });
        m_timer.start(5);
    }

    void Stop() { m_timer.stop(); }

    qint64 toBox = -1;        // ms from the stop of the server to the words "не отвечает"
    bool offered = false;     // "Не ждать" was there to press
    bool stopped = false;     // and was pressed
    bool givingUp = false;    // afterwards the box said that the action is being given up
    bool buttonAfter = false; // afterwards the box still had a button
    bool unguarded = false;   // afterwards events ran with no modal box in front of the window

private:
    static QPushButton* VisibleButton(QWidget* box)
    {
        for (QPushButton* b : box->findChildren<QPushButton*>()) {
            if (b->isVisible()) {
                return b;
            }
        }
        return nullptr;
    }

    void Look()
    {
        QWidget* modal = QApplication::activeModalWidget();
        auto* box = qobject_cast<QProgressDialog*>(modal);
        if (!stopped) {
            if (!box || !box->isVisible() || !box->labelText().contains(QStringLiteral("не отвечает"))) {
                return;
            }
            toBox = m_clock.elapsed();
            QPushButton* button = VisibleButton(box);
            offered = button && button->text() == QStringLiteral("Не ждать");
            if (offered) {
                stopped = true;
                QTest::mouseClick(button, Qt::LeftButton);
            }
            return;
        }
        if (m_over) {
            return;
        }
        if (!modal) {
            unguarded = true;
            return;
        }
        if (!box) {
            m_over = true; // the action's own report: the call is back
            return;
        }
        givingUp = givingUp || box->labelText().contains(QStringLiteral("отменяется"));
        buttonAfter = buttonAfter || VisibleButton(box) != nullptr;
    }

    const QElapsedTimer& m_clock;
    QTimer m_timer;
    bool m_over = false;
};

struct FrozenAction {
    const char* name;
    bool manyDeliveries; // more deliveries than the first chunk, so that some are left
    int lowerTable;      // the item of the table switch before the server stops
    std::function<void(std::unique_ptr<TForm1>&)> act;
    int reports; // message boxes the action ends with
};

class FaultFrozenAction : public ::testing::TestWithParam<FrozenAction> {
protected:
    void Freeze()
    {
        store.server.Freeze();
        clock.start();
    }
    void Continue() { store.server.Continue(); }
    void TearDown() override
    {
        Continue();
        form.reset();
    }

    reltest::ServedStore store;
    fbtest::BoxWatcher boxes;
    std::unique_ptr<TForm1> form;
    QElapsedTimer clock;
};

TEST_P(FaultFrozenAction, TheBoxComesNotWaitingGivesTheActionUpAndNothingIsWritten)
{
    const FrozenAction& c = GetParam();
    if (c.manyDeliveries) {
        store.Connect()->Execute("execute block as declare i int = 0; begin "
                                 "while (i < 2500) do begin "
                                 "insert into PRODUCTION (KODTOV, KODPOSTAVSC, KOLIC) values (3000 + :i, 5000, :i); "
                                 "i = i + 1; end end");
    }
    form = std::make_unique<TForm1>();
    form->Show();
    if (c.lowerTable != 0) {
        QTest::mouseClick(form->RG2->Button(c.lowerTable), Qt::LeftButton);
        ASSERT_TRUE(boxes.Take().isEmpty());
    }
    const QList<QVariantList> before = reltest::Contents(*store.Connect());
    // A change pending in each grid: none of it may reach the server.
    reltest::ChangeFirst(form->IBQuery1, "KOLIC", "777");
    if (c.lowerTable == 0) {
        reltest::ChangeFirst(form->IBTable1, "CENA", "12345,5");
    } else {
        reltest::ChangeFirst(form->IBTable1, "ADRES", "Тверь");
    }
    if (c.manyDeliveries) {
        ASSERT_TRUE(form->IBQuery1->CanFetchMore());
    }

    Freeze();
    FrozenBoxWatcher watcher(clock);
    c.act(form);
    const qint64 toEnd = clock.elapsed();
    watcher.Stop();
    std::printf("%s with the server stopped: the box said so after %lld ms, the action ended %lld ms after\n", c.name,
                static_cast<long long>(watcher.toBox), static_cast<long long>(toEnd - watcher.toBox));
    ::testing::Test::RecordProperty("to_box_ms", std::to_string(watcher.toBox));

    ASSERT_GE(watcher.toBox, 0) << "the box never said that the server does not answer";
    EXPECT_TRUE(watcher.offered) << "no \"Не ждать\" in the box";
    EXPECT_TRUE(watcher.givingUp) << "after the stop the box did not say that the action is given up";
    EXPECT_FALSE(watcher.buttonAfter) << "after the stop the box still had a button";
    EXPECT_FALSE(watcher.unguarded) << "after the stop the window took events with no box in front";
    const QStringList texts = boxes.Take();
    EXPECT_EQ(texts.size(), c.reports) << texts.join(QStringLiteral("\n---\n")).toStdString();
    for (const QString& text : texts) {
        EXPECT_TRUE(text == QStringLiteral("Изменения не сохранены") ||
                    text.startsWith(QStringLiteral("Связь с сервером базы данных прервалась")))
            << text.toStdString();
    }

    Continue();
    EXPECT_EQ(reltest::Contents(*store.Connect()), before) << "the server holds what the window did not post";
}

void ClickRadio(TForm1& form, int item)
{
    QTest::mouseClick(form.RG2->Button(item), Qt::LeftButton);
}

INSTANTIATE_TEST_SUITE_P(
    Actions, FaultFrozenAction,
    ::testing::Values(
        // the connection check before the post; the reopen after it fails at once
        FrozenAction{"Press", false, 0,
                     [](std::unique_ptr<TForm1>& form) { QTest::mouseClick(form->Button1->Widget(), Qt::LeftButton); },
                     2},
        FrozenAction{"Suppliers", false, 0, [](std::unique_ptr<TForm1>& form) { ClickRadio(*form, 1); }, 1},
        FrozenAction{"Goods", false, 1, [](std::unique_ptr<TForm1>& form) { ClickRadio(*form, 0); }, 1},
        FrozenAction{"RefreshDeliveries", false, 0,
                     [](std::unique_ptr<TForm1>& form) { form->DBNavigator1->BtnClick(TNavigateBtn::nbRefresh); }, 1},
        FrozenAction{"RefreshGoods", false, 0,
                     [](std::unique_ptr<TForm1>& form) { form->DBNavigator2->BtnClick(TNavigateBtn::nbRefresh); }, 1},
        FrozenAction{"CtrlEnd", true, 0,
                     [](std::unique_ptr<TForm1>& form) {
                         QTest::keyClick(form->DBGrid1->View(), Qt::Key_End, Qt::ControlModifier);
                     },
                     1},
        FrozenAction{"CloseTheWindow", false, 0,
                     [](std::unique_ptr<TForm1>& form) {
                         form->close();
                         form.reset();
                     },
                     0}),
    [](const ::testing::TestParamInfo<FrozenAction>& info) { return std::string(info.param.name); });

} // namespace
