// ApplyUpdates of the connection: datasets written in list order inside one savepoint and
// committed retaining; on any failure the whole attempt is undone on the server, so that
// nothing of it becomes durable with a later post, and the original error comes out.
// The datasets here write fixed statements of their own, so that the connection's part is
// tested alone.
#include "platform/db/fb/DatabaseError.h"
#include "platform/db/dataset/TIBCustomDataSet.h"
#include "platform/db/connection/TIBDatabase.h"
#include "platform/db/connection/TIBTransaction.h"
#include "tests/support/FbServer.h"
#include "tests/support/FbTestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Its pending changes are a plain list of SQL statements, run through the connection and
// transaction it was attached to. A shared log records which datasets were reached, and in what
// order.
class ScriptedDataSet : public TIBCustomDataSet {
public:
    ScriptedDataSet(const QString& name, std::vector<std::string>& log) : m_log(log) { setObjectName(name); }

    QStringList statements;
    std::function<void()> before; // runs first when applied, e.g. to kill the server

    void ApplyCachedChanges() override
    {
        // Logged before anything here can throw, so an empty log proves that no dataset was asked
        // to write.
        m_log.push_back(Name().toStdString());
        if (before) {
            before();
        }
        // An exception from a statement skips the rest and passes straight to ApplyUpdates.
        for (const QString& sql : statements) {
            fbtest::Execute(*Database(), *Transaction(), sql);
        }
    }

protected:
    QString SelectText() const override { return QStringLiteral("select * from rdb$database"); }
    // ApplyCachedChanges above does not ask for row statements, so empty ones are enough.
    RowStatement WriteStatement(ChangeKind) override { return {}; }
    RowStatement RefreshStatement() override { return {}; }

private:
    // Belongs to the fixture and is shared by both datasets, so it must outlive them.
    std::vector<std::string>& m_log;
};

// Each test gets a store database of its own, one connection with one transaction, and two
// datasets that stand for the window's query and table. Tests fill in the statements, call
// ApplyUpdates, then look at the result from inside the transaction or through a separate
// connection.
class ConnectionApply : public ::testing::Test {
protected:
    void SetUp() override { m_store = std::make_unique<fbtest::StoreDatabase>(); }
    // Not part of SetUp, because a test may first have to start a server and set the password. The
    // connection is opened before the transaction starts on it, and both datasets are attached to
    // the pair.
    void Open(const QString& name = fbtest::kStoreName)
    {
        fbtest::Configure(m_db, m_tr, name);
        m_db.Open();
        m_tr.StartTransaction();
        for (ScriptedDataSet* ds : {&m_query, &m_table}) {
            ds->SetDatabase(&m_db);
            ds->SetTransaction(&m_tr);
        }
    }
    // The order matters: the transaction ends first, then the connection closes, and only then is
    // the database under them released.
    void TearDown() override
    {
        if (m_tr.Active()) {
            m_tr.Rollback();
        }
        m_db.Close();
        m_store.reset();
    }
    // Reads through a fresh connection, which sees only committed work, so its answers show what
    // has become durable. An empty location means this test's own store.
    QString Outside(const QString& sql, const QString& location = {}, const std::string& password = {})
    {
        fbtest::RawConnection raw(location.isEmpty() ? m_store->Path() : location, password);
        return raw.Scalar(sql).toString();
    }

    fbtest::TempDir m_config;
    fbtest::ScopedEnv m_configEnv{"XDG_CONFIG_HOME", QFile::encodeName(m_config.Path())};
    fbtest::ScopedEnv m_noPassword{"ISC_PASSWORD", nullptr};
    std::unique_ptr<fbtest::StoreDatabase> m_store;
    // The log, connection and transaction are declared before the datasets that refer to them, so
    // they are built first and destroyed last.
    std::vector<std::string> m_log;
    TIBDatabase m_db;
    TIBTransaction m_tr;
    ScriptedDataSet m_query{"IBQuery1", m_log};
    ScriptedDataSet m_table{"IBTable1", m_log};
};

TEST_F(ConnectionApply, WritesInListOrderAndCommitsRetaining)
{
    Open();
    m_query.statements = {"insert into PRODUCTION (KODTOV, KODPOSTAVSC, KOLIC) values (40, 101, 5)"};
    m_table.statements = {"insert into TOVARY (KODTOV, TOVAR, CENA) values (40, 'Квас хлебный', 65)"};
    m_db.ApplyUpdates({&m_query, &m_table});
    EXPECT_EQ(m_log, (std::vector<std::string>{"IBQuery1", "IBTable1"}));
    // Committing retaining keeps the transaction open, while the checks from outside show that the
    // rows are already committed.
    EXPECT_TRUE(m_tr.Active());
    EXPECT_EQ(Outside("select KOLIC from PRODUCTION where KODTOV = 40").toStdString(), "5");
    EXPECT_EQ(Outside("select trim(TOVAR) from TOVARY where KODTOV = 40").toStdString(), "Квас хлебный");

    // Nothing to write is fine, and the transaction goes on serving reads.
    m_query.statements.clear();
    m_table.statements.clear();
    m_db.ApplyUpdates({&m_query, &m_table});
    // The 33 rows include the one inserted above.
    EXPECT_EQ(fbtest::Query(m_db, m_tr, "select count(*) from TOVARY").value(0).value(0).toString().toStdString(),
              "33");
}

TEST_F(ConnectionApply, FailureUndoesTheWholeAttemptEvenAfterTheNextPost)
{
    Open();
    // Only the last of the four statements fails, so three changes from two datasets are already
    // made when the error comes and have to be undone.
    m_query.statements = {"insert into PRODUCTION (KODTOV, KODPOSTAVSC, KOLIC) values (41, 101, 5)",
                          "update PRODUCTION set KOLIC = 0 where KODTOV = 1"};
    m_table.statements = {"insert into TOVARY (KODTOV, TOVAR, CENA) values (41, 'Новый', 1)",
                          "insert into TOVARY (KODTOV, TOVAR, CENA) values (1, 'Дубль', 1)"}; // key taken
    try {
        m_db.ApplyUpdates({&m_query, &m_table});
        ADD_FAILURE() << "applied";
    } catch (const DatabaseError& e) {
        EXPECT_TRUE(e.HasCode(335544665)) << e.what(); // the original failure, not a follow-up
        EXPECT_EQ(e.SqlState(), "23000");
    }
    EXPECT_TRUE(m_tr.Active());
    // Inside our own transaction nothing of the attempt is left either.
    EXPECT_EQ(fbtest::Query(m_db, m_tr, "select count(*) from PRODUCTION where KODTOV = 41")
                  .value(0)
                  .value(0)
                  .toString()
                  .toStdString(),
              "0");

    // A successful apply commits the same transaction that the failed one ran in. Anything left of
    // the first attempt would become durable here: the list would then hold 41 beside 42, and row
    // 1 would show a KOLIC of 0.
    m_query.statements = {"insert into PRODUCTION (KODTOV, KODPOSTAVSC, KOLIC) values (42, 101, 9)"};
    m_table.statements.clear();
    m_db.ApplyUpdates({&m_query, &m_table});
    EXPECT_EQ(Outside("select list(KODTOV) from PRODUCTION where KODTOV between 41 and 42").toStdString(), "42");
    EXPECT_EQ(Outside("select count(*) from TOVARY where KODTOV = 41").toStdString(), "0");
    EXPECT_NE(Outside("select KOLIC from PRODUCTION where KODTOV = 1").toStdString(), "0");
}

TEST_F(ConnectionApply, DatasetsOfAnotherConnectionOrTransactionAreRefusedBeforeAnyWrite)
{
    Open();
    TIBDatabase otherDb;
    TIBTransaction otherTr;
    fbtest::Configure(otherDb, otherTr);
    otherDb.Open();
    otherTr.StartTransaction();

    struct Case {
        const char* what;
        std::function<void()> arrange;
    };
    // The first two cases make the datasets disagree with each other. In the third they agree, but
    // their transaction runs on otherDb and not on the connection asked to apply.
    const Case cases[] = {
        {"another connection",
         [&] {
             m_table.SetDatabase(&otherDb);
             m_table.SetTransaction(&otherTr);
         }},
        {"another transaction", [&] { m_table.SetTransaction(&otherTr); }},
        {"both in a transaction of another connection",
         [&] {
             m_query.SetTransaction(&otherTr);
             m_table.SetTransaction(&otherTr);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case leaves the datasets attached elsewhere, so the regular attachment is restored
        // before the next one changes it.
        m_query.SetTransaction(&m_tr);
        m_table.SetDatabase(&m_db);
        m_table.SetTransaction(&m_tr);
        c.arrange();
        m_log.clear();
        EXPECT_THROW(m_db.ApplyUpdates({&m_query, &m_table}), UsageError);
        // In the first two cases m_query comes first and is attached correctly, so an empty log
        // shows that the whole list is checked before the first dataset writes.
        EXPECT_TRUE(m_log.empty());
    }
    EXPECT_THROW(m_db.ApplyUpdates({&m_query, nullptr}), UsageError);
    // The datasets belong to the fixture and outlive otherDb and otherTr, so they are turned back
    // before those two are closed and destroyed.
    m_query.SetTransaction(&m_tr);
    m_table.SetDatabase(&m_db);
    m_table.SetTransaction(&m_tr);
    otherTr.Rollback();
    otherDb.Close();
}

TEST_F(ConnectionApply, ServerLostDuringTheAttemptReportsTheOriginalFailure)
{
    fbtest::FbServer server;
    // Set before Open, which connects through the server and not by the plain path of the store.
    const fbtest::ScopedEnv password("ISC_PASSWORD", server.Password().c_str());
    const QString location = server.Location(m_store->Path());
    Open(location);
    m_query.statements = {"insert into PRODUCTION (KODTOV, KODPOSTAVSC, KOLIC) values (43, 101, 5)"};
    // Runs after the insert of m_query has reached the server and before that of m_table, so the
    // connection is lost halfway through the attempt.
    m_table.before = [&] { server.Kill(); };
    m_table.statements = {"insert into TOVARY (KODTOV, TOVAR, CENA) values (43, 'Потерянный', 1)"};
    try {
        m_db.ApplyUpdates({&m_query, &m_table});
        ADD_FAILURE() << "applied";
    } catch (const DatabaseError& e) {
        EXPECT_EQ(e.SqlState(), "08006") << e.what();
        // The savepoint cannot be undone over a dead connection either; that second failure must
        // not replace or colour the error that caused it.
        EXPECT_EQ(std::string(e.what()).find("savepoint"), std::string::npos) << e.what();
    }
    // The server has to be up again before the store can be read through it; the count of 0 then
    // shows that the uncommitted row 43 did not survive.
    server.Start();
    EXPECT_EQ(Outside("select count(*) from PRODUCTION where KODTOV = 43", location, server.Password()).toStdString(),
              "0");
    // The dead connection is let go without an exception out of the components.
    EXPECT_NO_THROW({
        try {
            // Rollback and Close have a try block each, so that Close still runs when Rollback
            // throws. A DatabaseError is accepted from both; another kind of exception fails the
            // test.
            m_tr.Rollback();
        } catch (const DatabaseError&) {
        }
        try {
            m_db.Close();
        } catch (const DatabaseError&) {
        }
    });
    EXPECT_FALSE(m_db.Connected());
}

} // namespace
