// The store's server stopped and started again (an update, a reboot, a power cut) under a running
// main window: the window attaches again by itself once the server answers. Edits made before
// and while the server was away post with the next press; while it is still away each press
// gives the same boxes, and the next action after its return works. Each result is read from a
// second attachment.
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/db/connection/TIBDatabase.h"
#include "platform/gui/GridView.h"
#include "tests/e2e/helpers/ReliabilitySupport.h"
#include "tests/e2e/helpers/WindowSupport.h"
#include "tests/support/BoxWatcher.h"
#include "ui/Unit1.h"

namespace {

using windowtest::RowOf;
using windowtest::TypeAndPost;

const QString kNotSaved = QStringLiteral("Изменения не сохранены");

class ServerRestart : public ::testing::Test {
protected:
    void SetUp() override { form = windowtest::ShowWindow(); }
    void TearDown() override { form.reset(); }

    void Press() { static_cast<QAbstractButton*>(form->Button1->Widget())->click(); }

    // The window's own attachment as the server sees it: its transactions' isolation, lock
    // timeout and read-only flag (read committed record version is 2, nowait is 0).
    QList<QVariantList> WindowTransactions(fbtest::RawConnection& raw)
    {
        return raw.Query("select t.MON$ISOLATION_MODE, t.MON$LOCK_TIMEOUT, t.MON$READ_ONLY "
                         "from MON$TRANSACTIONS t join MON$ATTACHMENTS a on a.MON$ATTACHMENT_ID = t.MON$ATTACHMENT_ID "
                         "where a.MON$ATTACHMENT_ID <> current_connection and a.MON$SYSTEM_FLAG = 0");
    }

    reltest::ServedStore store;
    fbtest::BoxWatcher boxes;
    std::unique_ptr<TForm1> form;
};

// An edit before the server went, one while it was away: the press after its return posts both,
// with no box, on a new attachment whose transaction has the old settings; both grids show the
// server's rows, and the next edit posts as well.
TEST_F(ServerRestart, EditsMadeBeforeAndWhileTheServerWasAwayPostOnceItIsBack)
{
    const QList<QVariantList> settings = WindowTransactions(*store.Connect());
    ASSERT_EQ(settings.size(), 1);

    const int delivery = RowOf(form->DBGrid1, {"1", "101"});
    ASSERT_GE(delivery, 0);
    TypeAndPost(form->DBGrid1, form->DBNavigator1, delivery, "KOLIC", "4321");
    store.server.Kill();
    const int goods = RowOf(form->DBGrid2, {"2"});
    ASSERT_GE(goods, 0);
    TypeAndPost(form->DBGrid2, form->DBNavigator2, goods, "CENA", "77");
    ASSERT_TRUE(boxes.Take().isEmpty()) << "editing needs no server";
    store.server.Start();

    Press();
    EXPECT_TRUE(boxes.Take().isEmpty());
    {
        auto raw = store.Connect();
        EXPECT_EQ(raw->Scalar("select KOLIC from PRODUCTION where KODTOV = 1 and KODPOSTAVSC = 101").toString(),
                  "4321");
        EXPECT_EQ(raw->Scalar("select CENA from TOVARY where KODTOV = 2").toDouble(), 77.0);
        EXPECT_EQ(WindowTransactions(*raw), settings);
        EXPECT_EQ(raw->Scalar("select count(*) from MON$ATTACHMENTS where MON$ATTACHMENT_ID <> current_connection "
                              "and MON$SYSTEM_FLAG = 0")
                      .toInt(),
                  1);
    }
    EXPECT_FALSE(form->IBQuery1->UpdatesPending());
    EXPECT_EQ(form->DBGrid1->View()
                  ->model()
                  ->data(form->DBGrid1->View()->model()->index(RowOf(form->DBGrid1, {"1", "101"}), 2))
                  .toString(),
              "4321");
    EXPECT_GE(RowOf(form->DBGrid2, {"2"}), 0);

    TypeAndPost(form->DBGrid1, form->DBNavigator1, RowOf(form->DBGrid1, {"1", "101"}), "KOLIC", "4322");
    Press();
    EXPECT_TRUE(boxes.Take().isEmpty());
    EXPECT_EQ(store.Connect()->Scalar("select KOLIC from PRODUCTION where KODTOV = 1 and KODPOSTAVSC = 101").toString(),
              "4322");
}

// While the server is away each press fails the same way and writes nothing; once it is back,
// the next action (the table switch) works, and so does the press after it.
TEST_F(ServerRestart, AServerStillAwayGivesTheSameBoxesEachTimeAndTheNextActionWorks)
{
    QList<QVariantList> before;
    {
        auto raw = store.Connect();
        before = reltest::Contents(*raw);
    }
    store.server.Kill();
    QStringList first;
    for (int press = 0; press < 2; ++press) {
        SCOPED_TRACE(press);
        TypeAndPost(form->DBGrid1, form->DBNavigator1, RowOf(form->DBGrid1, {"1", "101"}), "KOLIC", "999");
        Press();
        const QStringList texts = boxes.Take();
        ASSERT_EQ(texts.size(), 2) << texts.join(" || ").toStdString();
        EXPECT_EQ(texts[0], kNotSaved);
        if (press == 0) {
            first = texts;
        } else {
            EXPECT_EQ(texts, first);
        }
        EXPECT_FALSE(form->IBQuery1->UpdatesPending());
    }

    store.server.Start();
    windowtest::Pick(*form, 1);
    EXPECT_TRUE(boxes.Take().isEmpty());
    ASSERT_TRUE(form->IBTable1->Active());
    EXPECT_EQ(form->DBGrid2->View()->model()->rowCount(),
              store.Connect()->Scalar("select count(*) from POSTAVSC").toInt());
    EXPECT_EQ(reltest::Contents(*store.Connect()), before);

    TypeAndPost(form->DBGrid1, form->DBNavigator1, RowOf(form->DBGrid1, {"1", "101"}), "KOLIC", "555");
    Press();
    EXPECT_TRUE(boxes.Take().isEmpty());
    EXPECT_EQ(store.Connect()->Scalar("select KOLIC from PRODUCTION where KODTOV = 1 and KODPOSTAVSC = 101").toString(),
              "555");
}

// The server's port left to a listener that takes one connection into its queue and never
// accepts it: every later connection's packets are dropped, as behind a firewall or with the
// server's machine gone. Closed with the object.
class DroppedPort {
public:
    explicit DroppedPort(int port)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        m_filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        m_ready = ::bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(m_listener, 0) == 0 &&
            ::connect(m_filler, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~DroppedPort()
    {
        ::close(m_filler);
        ::close(m_listener);
    }
    DroppedPort(const DroppedPort&) = delete;
    DroppedPort& operator=(const DroppedPort&) = delete;
    bool Ready() const { return m_ready; }

private:
    int m_listener = -1;
    int m_filler = -1;
    bool m_ready = false;
};

// A server that never answers: each press ends with the same boxes once the client's connect
// timeout has passed for each attempt (the apply's, the reopening's), not after the system's
// minutes of retries; nothing is written.
TEST_F(ServerRestart, AServerThatDropsEveryPacketIsGivenUpAfterTheConnectTimeout)
{
    QList<QVariantList> before;
    {
        auto raw = store.Connect();
        before = reltest::Contents(*raw);
    }
    const int port = store.server.Port();
    store.server.Kill();
    QStringList first;
    {
        DroppedPort dropped(port);
        ASSERT_TRUE(dropped.Ready());
        for (int press = 0; press < 2; ++press) {
            SCOPED_TRACE(press);
            QElapsedTimer t;
            t.start();
            Press();
            const qint64 ms = t.elapsed();
            const QStringList texts = boxes.Take();
            ASSERT_EQ(texts.size(), 2) << texts.join(" || ").toStdString();
            EXPECT_EQ(texts[0], kNotSaved);
            EXPECT_TRUE(texts[1].contains(QStringLiteral("не отвечает"))) << texts[1].toStdString();
            if (press == 0) {
                first = texts;
            } else {
                EXPECT_EQ(texts, first);
            }
            // two attempts, each bounded by the connect timeout
            EXPECT_LT(ms, 2 * (TIBDatabase::kConnectTimeoutSeconds + 3) * 1000);
            std::printf("press %d: the boxes after %lld ms\n", press, static_cast<long long>(ms));
        }
    }
    store.server.Start();
    EXPECT_EQ(reltest::Contents(*store.Connect()), before);
    windowtest::Pick(*form, 1);
    EXPECT_TRUE(boxes.Take().isEmpty());
    EXPECT_TRUE(form->IBTable1->Active());
}

} // namespace
