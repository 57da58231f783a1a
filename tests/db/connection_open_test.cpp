// The connection and the shared transaction on a real store database (embedded engine): opening
// while the window loads, what the transaction sees of other clients, lock conflicts, errors
// that name the database, and what is left when the components go.
#include "platform/db/fb/DatabaseError.h"
#include "platform/db/connection/TIBDatabase.h"
#include "platform/db/connection/TIBTransaction.h"
#include "tests/support/FbTestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

// The fixture's cases run on a store file made afresh for each of them. They drive one connection
// and one transaction, and where a result must be seen from outside they use a separate
// RawConnection on the same file, as another client would. The order is fixed: settings, then the
// connection, then the transaction, because a transaction cannot start on a closed connection; the
// teardown goes the other way. The last test stands apart from the fixture and reads the system
// tables of an empty store.
class ConnectionOpen : public ::testing::Test {
protected:
    // Only creates the file and sets the two components up; nothing is attached yet, so a case can
    // still change the environment or the settings before it opens.
    void SetUp() override
    {
        m_store = std::make_unique<fbtest::StoreDatabase>();
        fbtest::Configure(m_db, m_tr);
    }
    // Runs after every fixture case, also those that never opened the connection or have already
    // closed it, so both calls must accept a component at rest. The transaction ends first, then
    // the attachment, and only then is the store given up.
    void TearDown() override
    {
        m_tr.SetActive(false);
        m_db.Close();
        m_store.reset();
    }
    // First column of the first row, as text. It runs inside m_tr, so it shows what that
    // transaction sees, its own uncommitted rows included; callers start m_tr beforehand.
    QString Count(const QString& sql) { return fbtest::Query(m_db, m_tr, sql).value(0).value(0).toString(); }

    // Declared before m_configEnv, which takes its path. Both variables are set before m_db and
    // m_tr are constructed, and put back only after those are gone.
    fbtest::TempDir m_config;
    fbtest::ScopedEnv m_configEnv{"XDG_CONFIG_HOME", QFile::encodeName(m_config.Path())};
    fbtest::ScopedEnv m_noPassword{"ISC_PASSWORD", nullptr};
    std::unique_ptr<fbtest::StoreDatabase> m_store;
    TIBDatabase m_db;
    TIBTransaction m_tr;
};

TEST_F(ConnectionOpen, SettingsMadeWhileLoadingTakeEffectInLoaded)
{
    // Until EndLoading the setters only record what is wanted: Connected and Active still read
    // false after being set to true.
    m_db.BeginLoading();
    m_tr.BeginLoading();
    m_db.SetConnected(true);
    m_tr.SetActive(true);
    EXPECT_FALSE(m_db.Connected());
    EXPECT_FALSE(m_tr.Active());
    m_db.EndLoading(); // the connection first, as the definition lists it
    // The recorded start is carried out here and needs the open connection; on a closed one it
    // would be a UsageError.
    m_tr.EndLoading();
    EXPECT_TRUE(m_db.Connected());
    EXPECT_TRUE(m_tr.Active());
    EXPECT_EQ(m_db.MappedDatabaseName(), m_store->Path());
    // StoreDatabase fills TOVARY with 32 rows unless it is told false, as the schema test does.
    EXPECT_EQ(Count("select count(*) from TOVARY"), "32");
    // Shows that the user_name line reached the engine; rdb$database has exactly one row, so the
    // query gives one answer.
    EXPECT_EQ(fbtest::Query(m_db, m_tr, "select current_user from rdb$database").value(0).value(0).toString(),
              "SYSDBA");
}

TEST_F(ConnectionOpen, SeesRowsOthersCommitAfterItStarted)
{
    m_db.Open();
    m_tr.StartTransaction();
    // This first read matters: a snapshot transaction would go on answering 0 after the other
    // client's commit, so the later 1 proves that committed rows are seen as they come.
    EXPECT_EQ(Count("select count(*) from PRODUCTION where KODTOV = 500"), "0");
    fbtest::RawConnection other(m_store->Path());
    other.Execute("insert into PRODUCTION (KODTOV, KODPOSTAVSC, KOLIC) values (500, 101, 5)");
    EXPECT_EQ(Count("select count(*) from PRODUCTION where KODTOV = 500"), "1");
}

TEST_F(ConnectionOpen, UncommittedChangeOfAnotherIsReadPastAndUpdatingItFailsAtOnce)
{
    m_db.Open();
    m_tr.StartTransaction();
    fbtest::RawConnection other(m_store->Path());
    // An explicit Begin keeps the update open; without it Execute commits by itself, as the case
    // above relies on.
    other.Begin();
    other.Execute("update TOVARY set CENA = 1000 where KODTOV = 1");
    // The last committed price comes back, neither the other client's 1000 nor a wait for its
    // outcome.
    EXPECT_EQ(fbtest::Query(m_db, m_tr, "select CENA from TOVARY where KODTOV = 1").value(0).value(0).toString(),
              "42.50000000000000");
    try {
        // The other client lets go of the row only further down in this same thread, so a
        // transaction that waited for locks would hang here.
        fbtest::Execute(m_db, m_tr, "update TOVARY set CENA = 43 where KODTOV = 1");
        ADD_FAILURE() << "no conflict";
    } catch (const DatabaseError& e) {
        // One failure carries several engine codes; both must be found in it, beside the SQLSTATE.
        EXPECT_TRUE(e.HasCode(335544336)) << e.what();
        EXPECT_TRUE(e.HasCode(335544451)) << e.what();
        EXPECT_EQ(e.SqlState(), "40001") << e.what();
    }
    // The failed statement undid only itself: the transaction goes on.
    EXPECT_EQ(Count("select count(*) from TOVARY"), "32");
    other.Rollback();
}

TEST_F(ConnectionOpen, FailureNamesTheDatabaseAsGivenAndAsMapped)
{
    fbtest::TempDir empty;
    // Set after Configure has run and still effective, so the drive is mapped at opening, not when
    // the name is set. The folder is empty, hence no file at the mapped path.
    const fbtest::ScopedEnv driveC("SKLAD_DRIVE_C", QFile::encodeName(empty.Path()));
    try {
        m_db.Open();
        ADD_FAILURE() << "opened a missing file";
    } catch (const DatabaseError& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find("C:\\dbase1\\VARNOSTEL.GDB"), std::string::npos) << text;
        EXPECT_NE(text.find((empty.Path() + "/dbase1/VARNOSTEL.GDB").toStdString()), std::string::npos) << text;
        EXPECT_NE(text.find("I/O error"), std::string::npos) << text; // the engine's reason
        EXPECT_EQ(e.Operation(), "TIBDatabase::Open");
        EXPECT_FALSE(e.GdsCodes().empty());
    }
    EXPECT_FALSE(m_db.Connected());
    // A failed opening leaves the connection plainly closed, and starting a transaction on it
    // counts as misuse, not as a database error.
    EXPECT_THROW(m_tr.StartTransaction(), UsageError);
}

TEST_F(ConnectionOpen, StoreFileOfAnotherUserIsRefusedOnTheEmbeddedEngine)
{
    // Another user's copy would run with a lock table of its own: refused before attaching.
    const uid_t other = ::geteuid() == 65534 ? 1 : 65534;
    // The new owner is 65534, or 1 when the test itself runs as 65534, so it differs from ours
    // either way; -1 leaves the group unchanged.
    if (::chown(QFile::encodeName(m_store->Path()).constData(), other, static_cast<gid_t>(-1)) != 0) {
        GTEST_SKIP() << "needs the right to give the file away (root)";
    }
    try {
        m_db.Open();
        ADD_FAILURE() << "opened";
    } catch (const EnvironmentError& e) {
        EXPECT_NE(std::string(e.what()).find("C:\\dbase1\\VARNOSTEL.GDB"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(m_db.Connected());
    // Ownership goes back before TearDown gives up the store.
    ASSERT_EQ(::chown(QFile::encodeName(m_store->Path()).constData(), ::geteuid(), ::getegid()), 0);
}

TEST_F(ConnectionOpen, NothingPendingIsWrittenWhenTheComponentsGo)
{
    // Attached through all three endings below; its single count at the end covers rows 501, 502
    // and 503, one for each way of ending.
    fbtest::RawConnection other(m_store->Path());
    {
        // The connection destroyed first, as a form never does it.
        auto db = std::make_unique<TIBDatabase>();
        auto tr = std::make_unique<TIBTransaction>();
        fbtest::Configure(*db, *tr);
        db->Open();
        tr->StartTransaction();
        fbtest::Execute(*db, *tr, "insert into PRODUCTION (KODTOV, KODPOSTAVSC) values (501, 101)");
        // The transaction is still running and outlives its connection: it must be rolled back now
        // and forget the database, or it would keep a pointer to a destroyed object.
        db.reset();
        EXPECT_FALSE(tr->Active());
        EXPECT_EQ(tr->DefaultDatabase(), nullptr);
    }
    {
        // And the other way round, as the form destroys them (in reverse creation order).
        auto db = std::make_unique<TIBDatabase>();
        auto tr = std::make_unique<TIBTransaction>();
        fbtest::Configure(*db, *tr);
        db->Open();
        tr->StartTransaction();
        fbtest::Execute(*db, *tr, "insert into PRODUCTION (KODTOV, KODPOSTAVSC) values (502, 101)");
        tr.reset();
        db.reset();
    }
    // Close with the transaction running rolls it back too.
    m_db.Open();
    m_tr.StartTransaction();
    fbtest::Execute(m_db, m_tr, "insert into PRODUCTION (KODTOV, KODPOSTAVSC) values (503, 101)");
    m_db.Close();
    EXPECT_FALSE(m_tr.Active());
    EXPECT_EQ(other.Scalar("select count(*) from PRODUCTION where KODTOV > 500").toString(), "0");
}

TEST_F(ConnectionOpen, CommitRetainingKeepsTheTransactionAndCommitEndsIt)
{
    m_db.Open();
    m_tr.StartTransaction();
    // The refused second start leaves the running transaction intact; the insert that follows uses
    // it.
    EXPECT_THROW(m_tr.StartTransaction(), UsageError);
    fbtest::Execute(m_db, m_tr, "insert into PRODUCTION (KODTOV, KODPOSTAVSC) values (510, 101)");
    m_tr.CommitRetaining();
    EXPECT_TRUE(m_tr.Active());
    fbtest::Execute(m_db, m_tr, "insert into PRODUCTION (KODTOV, KODPOSTAVSC) values (511, 101)");
    // Undoes only what came after CommitRetaining: row 511 goes, row 510 is already committed.
    m_tr.RollbackRetaining();
    EXPECT_TRUE(m_tr.Active());
    m_tr.Commit();
    EXPECT_FALSE(m_tr.Active());
    EXPECT_THROW(m_tr.Commit(), UsageError);
    fbtest::RawConnection other(m_store->Path());
    // The list tells the outcomes apart: "510,511" would mean that the rollback did nothing, and
    // no 510 that the retained commit was lost.
    EXPECT_EQ(other.Scalar("select list(KODTOV) from PRODUCTION where KODTOV >= 510").toString(), "510");
}

TEST_F(ConnectionOpen, CyrillicRoundTripsAsRealWin1251)
{
    m_db.Open();
    m_tr.StartTransaction();
    const QString name = QStringLiteral("Сыр «Пошехонский» №1");
    // Exactly as long as the CHAR(20) column, so the value read back carries no padding and can be
    // compared untrimmed.
    ASSERT_EQ(name.size(), 20);
    fbtest::Execute(m_db, m_tr, "insert into TOVARY (KODTOV, TOVAR, CENA) values (100, ?, 1)", {name});
    // Makes the row visible to the second attachment while the transaction goes on for the insert
    // at the end.
    m_tr.CommitRetaining();
    fbtest::RawConnection other(m_store->Path());
    EXPECT_EQ(other.Scalar("select TOVAR from TOVARY where KODTOV = 100").toString(), name);
    // The server holds letters, not bytes of UTF-8 read as WIN1251: 20 characters, which take
    // 38 bytes in UTF-8 (14 letters and the guillemets two each, the numero sign three).
    EXPECT_EQ(other.Scalar("select char_length(TOVAR) from TOVARY where KODTOV = 100").toString(), "20");
    EXPECT_EQ(other
                  .Scalar("select octet_length(cast(TOVAR as varchar(20) character set UTF8)) "
                          "from TOVARY where KODTOV = 100")
                  .toString(),
              "38");
    // WIN1251 has no such character; the text is refused as bad input instead of being stored with
    // a substitute.
    EXPECT_THROW(fbtest::Execute(m_db, m_tr, "insert into TOVARY (KODTOV, TOVAR, CENA) values (101, ?, 1)",
                                 {QStringLiteral("Торт 🎂")}),
                 InputError);
}

} // namespace

namespace {

TEST(StoreSchema, TablesKeysAndTypesAreWhatTheProgramNeeds)
{
    fbtest::StoreDatabase store(false);
    fbtest::RawConnection raw(store.Path());
    // System names are stored padded with blanks, so the answers are trimmed before they are
    // compared.
    const auto scalar = [&](const char* sql) { return raw.Scalar(sql).toString().trimmed().toStdString(); };
    EXPECT_EQ(scalar("select rdb$character_set_name from rdb$database"), "WIN1251");
    EXPECT_EQ(scalar("select mon$sql_dialect from mon$database"), "3");
    EXPECT_EQ(scalar("select count(*) from TOVARY"), "0");
    // The primary key of TOVARY keeps its system name.
    EXPECT_EQ(scalar("select rdb$index_name from rdb$relation_constraints "
                     "where rdb$relation_name = 'TOVARY' and rdb$constraint_type = 'PRIMARY KEY'")
                  .substr(0, 11),
              "RDB$PRIMARY");
    // The key is the pair, so one KODTOV may appear with several KODPOSTAVSC. The names are
    // trimmed inside the list too, since trimming the result would leave blanks between them.
    EXPECT_EQ(scalar("select list(trim(s.rdb$field_name), ',') from rdb$relation_constraints c "
                     "join rdb$index_segments s on s.rdb$index_name = c.rdb$index_name "
                     "where c.rdb$relation_name = 'PRODUCTION' and c.rdb$constraint_type = 'PRIMARY KEY'"),
              "KODTOV,KODPOSTAVSC");
    // Nothing ties PRODUCTION to TOVARY, which is why the cases above can insert a KODTOV there
    // without adding the goods first.
    EXPECT_EQ(scalar("select count(*) from rdb$relation_constraints where rdb$constraint_type = 'FOREIGN KEY'"), "0");
    // TOVARY: SMALLINT, CHAR(20) and a floating-point price, all NOT NULL.
    EXPECT_EQ(scalar("select list(trim(rf.rdb$field_name) || ':' || f.rdb$field_type || ':' || "
                     "coalesce(f.rdb$character_length, 0) || ':' || coalesce(rf.rdb$null_flag, 0), ' ') "
                     "from (select * from rdb$relation_fields where rdb$relation_name = 'TOVARY' "
                     "order by rdb$field_position) rf "
                     "join rdb$fields f on f.rdb$field_name = rf.rdb$field_source"),
              "KODTOV:7:0:1 TOVAR:14:20:1 CENA:27:0:1");
}

} // namespace
