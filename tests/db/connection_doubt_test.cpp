// A post whose commit reached the server, or did not, while its answer never came back: the link
// is cut by a proxy between the connection and a private server, at the commit that ends the
// post. The outcome is found by reading the rows back, never guessed; until then nothing of the
// clerk's work is dropped. Each result is read from a second attachment that goes to the server
// itself.
#include <gtest/gtest.h>

#include <memory>

#include "platform/db/fb/DatabaseError.h"
#include "platform/db/connection/Notice.h"
#include "platform/core/Progress.h"
#include "tests/db/dataset_fixture.h"
#include "tests/support/CutProxy.h"
#include "tests/support/LogWatch.h"

namespace {

using dstest::Rows;
using Cut = fbtest::CutProxy::Cut;

// Waits for calls to the server as the window does, and has the proxy cut the link at the commit.
class CutAtCommit : public dstest::ServerWaiter {
public:
    explicit CutAtCommit(fbtest::CutProxy& proxy) : m_proxy(proxy) {}
    void Arm(Cut how, bool refuse) { m_how = how, m_refuse = refuse, m_armed = true; }
    void Begin(progress::Work work, std::size_t) override
    {
        if (work == progress::Work::Commit && m_armed) {
            m_armed = false;
            m_proxy.CutNext(m_how, m_refuse);
        }
    }

private:
    fbtest::CutProxy& m_proxy;
    Cut m_how = Cut::AfterRequest;
    bool m_refuse = false;
    bool m_armed = false;
};

struct Case {
    const char* name;
    Cut cut;
    bool serverAway;       // no new connection gets through until the test lets it
    bool changedMeanwhile; // another client changes a row the post wrote, before the read back
    const char* outcome;   // the words of the notice that tells it
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

const QStringList kBefore{"1|0|0", "1|1|1", "1|2|2"};
const QStringList kAfter{"1|0|0", "1|1|11", "1|5|55"};

class CommitDoubt : public dstest::ServedStoreTest, public ::testing::WithParamInterface<Case> {
public:
    CommitDoubt() : proxy(server.Port()), cutter(proxy)
    {
        location = QStringLiteral("127.0.0.1/%1:%2").arg(proxy.Port()).arg(store.Path());
    }

    void SetUp() override
    {
        dstest::ServedStoreTest::SetUp();
        // the second attachment goes round the proxy
        raw = std::make_unique<fbtest::RawConnection>(server.Location(store.Path()), password);
        dstest::InsertNumberedDeliveries(*raw, 3);
        query.SetSQL({QStringLiteral("select * from PRODUCTION order by KODPOSTAVSC")});
        query.Open();
        notice::Take();
    }

    QStringList Server() { return Rows(*raw, "select KODTOV, KODPOSTAVSC, KOLIC from PRODUCTION order by 1, 2"); }
    QStringList Told()
    {
        QStringList texts;
        for (const notice::Notice& n : notice::Take()) {
            texts << n.text;
        }
        return texts;
    }

    // A modification, a deletion and an insertion.
    void Edit()
    {
        Locate(query, QStringLiteral("KODPOSTAVSC"), 1);
        query.FieldByName(QStringLiteral("KOLIC"))->SetText(QStringLiteral("11"));
        query.Post();
        Locate(query, QStringLiteral("KODPOSTAVSC"), 2);
        query.Delete();
        query.Append();
        query.FieldByName(QStringLiteral("KODTOV"))->SetText(QStringLiteral("1"));
        query.FieldByName(QStringLiteral("KODPOSTAVSC"))->SetText(QStringLiteral("5"));
        query.FieldByName(QStringLiteral("KOLIC"))->SetText(QStringLiteral("55"));
        query.Post();
    }

    fbtest::CutProxy proxy;
    CutAtCommit cutter;
};

// The post's own call: saved (it returns), not saved (it fails as any failure), or not known yet
// (CommitInDoubt, the changes kept and not to be cancelled); once the server can be reached, the
// rows read back tell which, and the dataset and the server agree on it.
TEST_P(CommitDoubt, TheOutcomeIsReadBackFromTheServer)
{
    const Case c = GetParam();
    Edit();
    fbtest::LogWatch log;
    cutter.Arm(c.cut, c.serverAway);
    bool returned = false;
    bool inDoubt = false;
    try {
        Apply();
        returned = true;
    } catch (const CommitInDoubt&) {
        inDoubt = true;
    } catch (const DatabaseError& e) {
        EXPECT_TRUE(QString::fromStdString(e.UserText()).contains("не сохранены")) << e.what();
    }
    EXPECT_EQ(proxy.Cuts(), 1);
    if (c.serverAway) {
        ASSERT_TRUE(inDoubt);
        EXPECT_TRUE(query.InDoubt());
        EXPECT_TRUE(db.PostInDoubt());
        ASSERT_EQ(Told().join("\n").contains("сервер мог сохранить изменения"), true);
        EXPECT_TRUE(log.Added().contains("Сервер мог сохранить изменения")) << log.Added().toStdString();
        EXPECT_TRUE(log.Added().contains("KOLIC 1 -> 11")) << log.Added().toStdString();
        // the button's handler cancels after any failure: these changes are kept
        query.CancelUpdates();
        EXPECT_EQ(query.PendingCount(), 3);
        EXPECT_THROW(query.Edit(), InputError);
        if (c.changedMeanwhile) {
            raw->Execute("update PRODUCTION set KOLIC = 99 where KODPOSTAVSC = 1");
        }
        proxy.SetRefusing(false);
        db.CheckConnection(); // the next action attaches again
    } else {
        EXPECT_FALSE(inDoubt);
        EXPECT_EQ(returned, c.cut == Cut::AfterRequest);
    }
    EXPECT_FALSE(query.InDoubt());
    EXPECT_FALSE(db.PostInDoubt());
    const QString told = Told().join("\n");
    EXPECT_TRUE(told.contains(QString::fromUtf8(c.outcome))) << told.toStdString();
    EXPECT_TRUE(log.Added().contains(QString::fromUtf8(c.outcome))) << log.Added().toStdString();

    const QString outcome = QString::fromUtf8(c.outcome);
    if (outcome.contains("изменения сохранены")) {
        EXPECT_EQ(Server(), kAfter);
        EXPECT_EQ(query.PendingCount(), 0);
    } else if (outcome.contains("не сохранены")) {
        EXPECT_EQ(Server(), kBefore);
        // kept to be posted again; this post goes through
        EXPECT_EQ(query.PendingCount(), 3);
        Apply();
        EXPECT_EQ(Server(), kAfter);
    } else {
        EXPECT_EQ(Server(), (QStringList{"1|0|0", "1|1|99", "1|5|55"}));
        // the dataset shows what the server holds, nothing pending
        EXPECT_EQ(query.PendingCount(), 0);
        Locate(query, QStringLiteral("KODPOSTAVSC"), 1);
        EXPECT_EQ(query.FieldByName(QStringLiteral("KOLIC"))->AsString(), QStringLiteral("99"));
        EXPECT_TRUE(told.contains("KODPOSTAVSC=1")) << told.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommitDoubt,
    ::testing::Values(Case{"ReachedTheServer", Cut::AfterRequest, false, false, "изменения сохранены"},
                      Case{"NeverReachedIt", Cut::BeforeRequest, false, false, "изменения не сохранены"},
                      Case{"ReachedItServerAwayAfter", Cut::AfterRequest, true, false, "изменения сохранены"},
                      Case{"NeverReachedItServerAwayAfter", Cut::BeforeRequest, true, false, "изменения не сохранены"},
                      Case{"ChangedSinceByAnother", Cut::AfterRequest, true, true, "изменил другой пользователь"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
