// The main window against a private server that stops answering in the middle of a post without
// closing its connection (SIGSTOP). The busy box says after a few seconds that the server does
// not answer; stopping the wait fails the post as any failure does, and nothing of it is on the
// server when it runs again. A commit the server was sent is never offered to be given up: the
// box waits for it, and the changes are saved when the server answers. Nothing waits for a time:
// the server is stopped at a point inside the post, and the box is answered when it appears.
#include <QApplication>
#include <QElapsedTimer>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>

#include "platform/core/Progress.h"
#include "platform/gui/ClassRegistry.h"
#include "tests/e2e/helpers/ReliabilitySupport.h"
#include "tests/support/BoxWatcher.h"
#include "ui/Unit1.h"

namespace {

std::function<void()> g_afterDeliveries; // the deliveries written, the goods not yet
std::function<void()> g_beforeCommit;    // every statement run and released, the commit not yet

class HookedQuery : public TIBQuery {
public:
    using TIBQuery::TIBQuery;
    void ApplyCachedChanges() override
    {
        TIBQuery::ApplyCachedChanges();
        if (g_afterDeliveries) {
            g_afterDeliveries();
        }
    }
};

// The application's busy indicator, told first when the commit begins.
class CommitHook : public reltest::HandlerHook {
public:
    void Begin(progress::Work work, std::size_t total) override
    {
        if (work == progress::Work::Commit && g_beforeCommit) {
            g_beforeCommit();
        }
        HandlerHook::Begin(work, total);
    }
};

// Watches the busy box for the words that the server does not answer, and then does what the
// test asks: stop waiting from the box, or let the server go on.
class NoAnswerWatcher {
public:
    explicit NoAnswerWatcher(std::function<void(QProgressDialog*)> act) : m_act(std::move(act))
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible() || acted || !box->labelText().contains(QStringLiteral("не отвечает"))) {
                return;
            }
            acted = true;
            label = box->labelText();
            button = box->findChild<QPushButton*>() != nullptr && box->findChild<QPushButton*>()->isVisible();
            m_act(box);
        });
        m_timer.start(5);
    }

    bool acted = false;
    bool button = false;
    QString label;

private:
    std::function<void(QProgressDialog*)> m_act;
    QTimer m_timer;
};

class FaultFrozen : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        RegisterStandardClasses();
        ClassRegistry::Register(QStringLiteral("TIBQuery"),
                                [](QObject* owner) -> TComponent* { return new HookedQuery(owner); });
    }
    void SetUp() override
    {
        g_afterDeliveries = {};
        g_beforeCommit = {};
        form = std::make_unique<TForm1>();
        form->Show();
        before = reltest::Contents(*store.Connect());
        // A change in each grid.
        reltest::ChangeFirst(form->IBQuery1, "KOLIC", "777");
        reltest::ChangeFirst(form->IBTable1, "CENA", "12345,5");
    }
    void TearDown() override
    {
        Continue();
        g_afterDeliveries = {};
        g_beforeCommit = {};
        form.reset();
    }

    void Freeze()
    {
        store.server.Freeze();
        clock.start();
    }
    void Continue() { store.server.Continue(); }
    void Press() { QTest::mouseClick(form->Button1->Widget(), Qt::LeftButton); }

    reltest::ServedStore store;
    CommitHook hook;
    QList<QVariantList> before;
    fbtest::BoxWatcher boxes;
    std::unique_ptr<TForm1> form;
    QElapsedTimer clock;
};

TEST_F(FaultFrozen, StoppingTheWaitFailsThePostAndNothingOfItIsDurable)
{
    g_afterDeliveries = [this] { Freeze(); };
    qint64 toBox = -1;
    qint64 toStop = -1;
    NoAnswerWatcher watcher([&](QProgressDialog* box) {
        toBox = clock.elapsed();
        if (auto* button = box->findChild<QPushButton*>()) {
            toStop = clock.elapsed();
            QTest::mouseClick(button, Qt::LeftButton);
        }
    });
    Press();
    const qint64 toFailure = clock.elapsed();
    std::printf("frozen during the post: the box said so after %lld ms, the post failed %lld ms after the stop\n",
                static_cast<long long>(toBox), static_cast<long long>(toFailure - toStop));

    ASSERT_TRUE(watcher.acted) << "the box never said that the server does not answer";
    EXPECT_TRUE(watcher.button) << watcher.label.toStdString();
    EXPECT_TRUE(watcher.label.contains(QStringLiteral("Сервер базы данных не отвечает")))
        << watcher.label.toStdString();
    // The post's failure as ever; the reopening of the table after it reports the lost connection
    // at once: the user has just said not to wait for this server, and is not made to wait for it
    // again by an attach that nothing could stop.
    const QStringList texts = boxes.Take();
    ASSERT_EQ(texts.size(), 2) << texts.join(QStringLiteral("\n---\n")).toStdString();
    EXPECT_EQ(texts[0], QStringLiteral("Изменения не сохранены"));
    EXPECT_TRUE(texts[1].startsWith(QStringLiteral("Связь с сервером базы данных прервалась")))
        << texts[1].toStdString();
    EXPECT_FALSE(form->IBQuery1->UpdatesPending());
    EXPECT_FALSE(form->IBTable1->UpdatesPending());

    // The server goes on: the statements it still had before it are carried out, but nothing of
    // the post is kept.
    Continue();
    EXPECT_EQ(reltest::Contents(*store.Connect()), before);
    // The next press attaches afresh and opens the table again.
    g_afterDeliveries = {};
    Press();
    EXPECT_TRUE(boxes.Take().isEmpty());
    EXPECT_TRUE(form->IBDatabase1->Connected());
    EXPECT_TRUE(form->IBTable1->Active());
    EXPECT_TRUE(form->IBQuery1->Active());
}

TEST_F(FaultFrozen, ACommitSentIsWaitedForAndSavedWhenTheServerAnswers)
{
    g_beforeCommit = [this] { Freeze(); };
    NoAnswerWatcher watcher([&](QProgressDialog*) { Continue(); });
    Press();

    ASSERT_TRUE(watcher.acted) << "the box never said that the server does not answer";
    EXPECT_FALSE(watcher.button) << "a commit the server was sent was offered to be given up";
    EXPECT_TRUE(watcher.label.contains(QStringLiteral("ждёт его ответа"))) << watcher.label.toStdString();
    EXPECT_TRUE(boxes.Take().isEmpty());
    auto raw = store.Connect();
    EXPECT_EQ(raw->Scalar("select count(*) from PRODUCTION where KOLIC = 777").toInt(), 1);
    EXPECT_EQ(raw->Scalar("select count(*) from TOVARY where CENA = 12345.5").toInt(), 1);
}

} // namespace
