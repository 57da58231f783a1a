// A post that cannot be undone the ordinary way leaves a transaction the next post commits in.
//
// The disk: a store on a small tmpfs of the test's own, reached through a private server that
// grows the file only as pages are written; a ballast file fills what is left at a progress mark
// in the middle of a post. The post fails and leaves nothing on the server; once the ballast is
// gone the next post goes through in the same connection, seen from a second attachment. Where
// the engine gave the transaction up on the way, the log says that it was started again.
//
// The undo: a statement of the post that ends the post's own savepoint, so that rolling back to
// it fails on a live connection. The transaction is then rolled back whole (nothing of the
// attempt becomes durable with the next commit), started again, and the deliveries read again.

#include <QDir>
#include <QFile>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tests/db/dataset_fixture.h"
#include "tests/support/LogWatch.h"

namespace {

const char kRestarted[] = "отменена целиком и начата заново";

class FullDisk : public dstest::StoreTest {
public:
    FullDisk() : StoreTest(false)
    {
        if (::geteuid() != 0) {
            m_skip = "mounting a tmpfs of the test's own needs root";
            return;
        }
        m_mount = m_dir.Path() + QStringLiteral("/disk");
        QDir().mkpath(m_mount);
        if (::mount("tmpfs", QFile::encodeName(m_mount).constData(), "tmpfs", 0, "size=6m,mode=0700") != 0) {
            m_skip = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
            return;
        }
        m_mounted = true;
        const QString file = m_mount + QStringLiteral("/store.fdb");
        fbtest::CreateStoreDatabase(file, false);
        // A file grown ahead of its pages would leave the post room on a full disk.
        m_server = std::make_unique<fbtest::FbServer>(fbtest::PortRange{},
                                                      QStringLiteral("DatabaseGrowthIncrement = 0\n"
                                                                     "DefaultDbCachePages = 50\n"));
        location = m_server->Location(file);
        password = m_server->Password();
        ::setenv("ISC_PASSWORD", password.c_str(), 1);
    }

    ~FullDisk() override
    {
        m_server.reset();
        ::unsetenv("ISC_PASSWORD");
        if (m_mounted) {
            ::umount2(QFile::encodeName(m_mount).constData(), MNT_DETACH);
        }
    }

    void SetUp() override
    {
        if (!m_skip.empty()) {
            GTEST_SKIP() << m_skip;
        }
        StoreTest::SetUp();
    }

    void TearDown() override
    {
        if (!m_skip.empty()) {
            return;
        }
        StoreTest::TearDown();
        db.Close();
    }

    void FillDisk()
    {
        QFile ballast(m_mount + QStringLiteral("/ballast"));
        ASSERT_TRUE(ballast.open(QIODevice::WriteOnly | QIODevice::Append));
        const QByteArray block(4096, 'x');
        while (ballast.write(block) == block.size() && ballast.flush()) {}
    }

    void FreeDisk() { QFile::remove(m_mount + QStringLiteral("/ballast")); }

    // New deliveries of goods kodtov from supplier first on.
    void AppendRows(int kodtov, int first, int count)
    {
        for (int i = 0; i < count; ++i) {
            query.Append();
            query.FieldByName(QStringLiteral("KODTOV"))->SetText(QString::number(kodtov));
            query.FieldByName(QStringLiteral("KODPOSTAVSC"))->SetText(QString::number(first + i));
            query.FieldByName(QStringLiteral("KOLIC"))->SetText(QStringLiteral("1"));
            query.Post();
        }
    }

private:
    fbtest::TempDir m_dir;
    QString m_mount;
    bool m_mounted = false;
    std::string m_skip;
    std::unique_ptr<fbtest::FbServer> m_server;
};

// Fills the disk once the post has written `at` rows.
class FillAt : public dstest::ServerWaiter {
public:
    FillAt(FullDisk& test, std::size_t at) : m_test(test), m_at(at) {}
    void Begin(progress::Work work, std::size_t) override { m_posting = work == progress::Work::Post; }
    bool Step(std::size_t done) override
    {
        if (m_posting && done >= m_at && !m_filled) {
            m_filled = true;
            m_test.FillDisk();
        }
        return true;
    }
    bool Filled() const { return m_filled; }

private:
    FullDisk& m_test;
    std::size_t m_at;
    bool m_posting = false;
    bool m_filled = false;
};

TEST_F(FullDisk, APostTheDiskRanOutInLeavesNothingAndTheNextPostCommits)
{
    query.Open();
    table.Open();
    // Deliveries of goods 1 more than the disk holds, so that it runs out halfway.
    constexpr int kRows = 120000;
    AppendRows(1, 0, kRows);
    fbtest::LogWatch log;
    bool failed = false;
    QString why;
    {
        FillAt fill(*this, 2000);
        try {
            Apply();
        } catch (const DatabaseError& e) {
            failed = true;
            why = QString::fromStdString(e.what());
        }
        ASSERT_TRUE(fill.Filled());
    }
    ASSERT_TRUE(failed) << "the post fitted on the disk";
    EXPECT_EQ(raw->Scalar(QStringLiteral("select count(*) from PRODUCTION")).toInt(), 0);
    if (why.contains(QStringLiteral("savepoint backout")) || why.contains(QStringLiteral("marked invalid"))) {
        EXPECT_TRUE(log.Added().contains(QString::fromUtf8(kRestarted))) << log.Added().toStdString();
    }
    query.CancelUpdates();
    table.CancelUpdates();

    FreeDisk();
    AppendRows(2, 0, 3);
    ASSERT_NO_THROW(Apply());
    EXPECT_EQ(dstest::Rows(*raw, QStringLiteral("select KODTOV, count(*) from PRODUCTION group by KODTOV")),
              QStringList{QStringLiteral("2|3")});
}

// The deliveries on an embedded store whose insert statement, for the second of its rows, finds
// the post's savepoint gone (the first one released it): the post fails, and rolling back to the
// savepoint fails too.
class BrokenUndo : public dstest::StoreTest {
public:
    void SetUp() override
    {
        StoreTest::SetUp();
        update.SetInsertSQL({QStringLiteral("release savepoint SKLAD_APPLY_UPDATES")});
        query.Open();
    }
};

TEST_F(BrokenUndo, TheTransactionIsRolledBackWholeAndStartedAgain)
{
    // A modification written before the inserts: with the savepoint gone it waits in the
    // transaction, and must not reach the server with the next commit.
    Locate(query, QStringLiteral("KODTOV"), 1, QStringLiteral("KODPOSTAVSC"), 101);
    const QString kolic = query.FieldByName(QStringLiteral("KOLIC"))->AsString();
    query.FieldByName(QStringLiteral("KOLIC"))->SetText(QStringLiteral("777"));
    query.Post();
    query.Append();
    query.FieldByName(QStringLiteral("KODTOV"))->SetText(QStringLiteral("9"));
    query.FieldByName(QStringLiteral("KODPOSTAVSC"))->SetText(QStringLiteral("9001"));
    query.Post();
    query.Append();
    query.FieldByName(QStringLiteral("KODTOV"))->SetText(QStringLiteral("9"));
    query.FieldByName(QStringLiteral("KODPOSTAVSC"))->SetText(QStringLiteral("9002"));
    query.Post();

    fbtest::LogWatch log;
    EXPECT_THROW(Apply(), DatabaseError);
    EXPECT_TRUE(log.Added().contains(QString::fromUtf8(kRestarted))) << log.Added().toStdString();
    ASSERT_TRUE(tr.Active());
    query.CancelUpdates();
    EXPECT_TRUE(query.Active());
    EXPECT_GT(query.RecordCount(), 0);

    // the next post commits in the new transaction, and brings nothing of the failed one along
    update.SetInsertSQL(
        dstest::Lines(dstest::DefinitionProperties(QStringLiteral("IBUpdateSQL1")), QStringLiteral("InsertSQL")));
    Locate(query, QStringLiteral("KODTOV"), 1, QStringLiteral("KODPOSTAVSC"), 110);
    query.FieldByName(QStringLiteral("KOLIC"))->SetText(QStringLiteral("555"));
    query.Post();
    ASSERT_NO_THROW(Apply());
    EXPECT_EQ(dstest::Rows(*raw, QStringLiteral("select KOLIC from PRODUCTION where KODTOV = 1 and KODPOSTAVSC = 101")),
              QStringList{kolic});
    EXPECT_EQ(dstest::Rows(*raw, QStringLiteral("select KOLIC from PRODUCTION where KODTOV = 1 and KODPOSTAVSC = 110")),
              QStringList{QStringLiteral("555")});
    EXPECT_EQ(raw->Scalar(QStringLiteral("select count(*) from PRODUCTION where KODPOSTAVSC > 9000")).toInt(), 0);
}

} // namespace
