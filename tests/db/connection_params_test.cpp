// How the connection's and the transaction's settings reach the engine: the parameter blocks,
// byte for byte and in the order of the lines, and the settings that are refused.
#include "platform/db/fb/DatabaseError.h"
#include "platform/db/connection/TIBDatabase.h"
#include "platform/db/dataset/TIBQuery.h"
#include "platform/db/connection/TIBTransaction.h"
#include "platform/db/dataset/TIBUpdateSQL.h"
#include "tests/support/FbTestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

#include <cstdlib>
#include <string>

namespace {

// Settings go in as text lines, and the blocks the components build from them are compared with
// byte strings put together here, so those cases need no database. An expected connection block is
// a leading byte followed by items, each a tag byte, a length byte and the value: item(28,
// "SYSDBA") gives 8 bytes, and a value may have at most 255. The fixture pins the environment the
// blocks depend on. The last test is about the links between components and opens nothing.
std::string item(char tag, const std::string& value)
{
    return std::string(1, tag) + std::string(1, static_cast<char>(value.size())) + value;
}

// The explicit length 6 is needed because of the zero bytes: built from the bare literal, the
// string would end after three. The number takes four bytes, lowest first.
const std::string kDialect3 = std::string("\x3f\x04\x03\x00\x00\x00", 6);
// Expected when the name is a plain file path; a location with a host gets kConnectTimeout in its
// place.
const std::string kEngine12 = item(87, "Providers=Engine12");
// A server gets a few seconds to answer the connection (isc_dpb_connect_timeout, 5 s).
const std::string kConnectTimeout = std::string("\x39\x04\x05\x00\x00\x00", 6);

// m_dir comes first because m_config takes its path.
class ConnectionParams : public ::testing::Test {
protected:
    fbtest::TempDir m_dir;
    // No settings file and no password from the environment unless a case sets one.
    fbtest::ScopedEnv m_config{"XDG_CONFIG_HOME", QFile::encodeName(m_dir.Path())};
    fbtest::ScopedEnv m_password{"ISC_PASSWORD", nullptr};
    fbtest::ScopedEnv m_driveC{"SKLAD_DRIVE_C", "/srv/store"};
};

TEST_F(ConnectionParams, LinesMapToTheParameterBlockInOrder)
{
    struct Case {
        const char* what;
        QStringList params;
        QString name;
        // Null means that the variable is absent while the case runs.
        const char* isc_password;
        std::string expected;
    };
    const std::string v1(1, '\x01');
    const std::string user = item(28, "SYSDBA");
    const std::string ctype = item(48, "WIN1251");
    // The block for display shows a password as asterisks but keeps its length, which tells whose
    // was used: six for the environment's, three for the one in the line. An empty password line
    // with nothing in the environment yields no item at all. Whatever the lines lack is added
    // behind them, with the dialect and the provider or timeout last.
    const Case cases[] = {
        {"the definition's lines, no password anywhere", fbtest::StoreParams(), fbtest::kStoreName, nullptr,
         v1 + user + ctype + kDialect3 + kEngine12},
        {"the empty password line takes the deployment's, in its place", fbtest::StoreParams(), fbtest::kStoreName,
         "s3cret", v1 + user + item(29, "******") + ctype + kDialect3 + kEngine12},
        {"a password in the line wins over the deployment's",
         {"user_name=SYSDBA", "password=abc", "lc_ctype=WIN1251"},
         fbtest::kStoreName,
         "s3cret",
         v1 + user + item(29, "***") + ctype + kDialect3 + kEngine12},
        {"order follows the lines; lc_ctype added when missing",
         {"sql_role_name=CASHIER", "user_name=SYSDBA"},
         fbtest::kStoreName,
         nullptr,
         v1 + item(60, "CASHIER") + user + ctype + kDialect3 + kEngine12},
        {"a server location gets no provider restriction, and a few seconds to answer", fbtest::StoreParams(),
         "storehost/3051:/srv/store/x.gdb", nullptr, v1 + user + ctype + kDialect3 + kConnectTimeout},
        {"keys are case-insensitive; Cyrillic values pass as WIN1251",
         {"USER_NAME=Кассир"},
         "/x.gdb",
         nullptr,
         v1 + item(28, "\xca\xe0\xf1\xf1\xe8\xf0") + ctype + kDialect3 + kEngine12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Lives for one turn of the loop, so no case inherits the password of the one before.
        const fbtest::ScopedEnv password("ISC_PASSWORD", c.isc_password);
        TIBDatabase db;
        // The name counts although nothing is opened: it decides between the provider item and the
        // timeout.
        db.SetDatabaseName(c.name);
        db.SetParams(c.params);
        EXPECT_EQ(db.ParameterBlockForDisplay(), c.expected);
    }
}

TEST_F(ConnectionParams, MisconfiguredConnectionIsRefusedClearly)
{
    struct Case {
        QStringList params;
        const char* mention;
    };
    // In order: a misspelt key, a line with no key and value, a missing user, and a character set
    // other than the one the text is converted to.
    const Case cases[] = {
        {{"user_name=SYSDBA", "pasword=", "lc_ctype=WIN1251"}, "unknown connection parameter \"pasword\""},
        {{"user_name=SYSDBA", "just a line"}, "unknown connection parameter"},
        {{"password=", "lc_ctype=WIN1251"}, "no user_name"},
        {{"user_name=SYSDBA", "lc_ctype=UTF8"}, "WIN1251"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mention);
        TIBDatabase db;
        // No such file exists, so settings that slipped through would end in a different error,
        // which the catch below does not take.
        db.SetDatabaseName(QStringLiteral("/nonexistent/x.gdb"));
        db.SetParams(c.params);
        try {
            db.Open();
            ADD_FAILURE() << "opened";
        } catch (const UsageError& e) {
            EXPECT_NE(std::string(e.what()).find(c.mention), std::string::npos) << e.what();
        }
        EXPECT_FALSE(db.Connected());
    }
}

TEST_F(ConnectionParams, NoLoginDialogAndUnsupportedSettingsAreRefused)
{
    TIBDatabase db;
    EXPECT_THROW(db.SetLoginPrompt(true), UsageError);
    // The refused value has not been stored.
    EXPECT_FALSE(db.LoginPrompt());
    db.SetLoginPrompt(false);
    EXPECT_THROW(db.SetIdleTimer(1000), UsageError);
    EXPECT_THROW(db.SetTraceFlags({"tfQExecute"}), UsageError);
    EXPECT_THROW(db.SetSQLDialect(2), UsageError);
    // The values that ask for nothing special must pass without a throw, since a form's definition
    // may state them.
    db.SetIdleTimer(0);
    db.SetTraceFlags({});
    db.SetSQLDialect(3);

    TIBTransaction tr;
    EXPECT_THROW(tr.SetAutoStopAction("saCommit"), UsageError);
    tr.SetAutoStopAction("saNone");
}

TEST_F(ConnectionParams, TransactionLinesMapToTheTransactionBlockInOrder)
{
    TIBTransaction tr;
    tr.SetParams(fbtest::TransactionParams());
    // One leading byte, then one byte for each line in the order given; the second set of lines
    // changes the last three bytes only.
    EXPECT_EQ(tr.ParameterBlock(), std::string("\x03\x0f\x11\x07", 4));
    tr.SetParams({"concurrency", "wait", "write"});
    EXPECT_EQ(tr.ParameterBlock(), std::string("\x03\x02\x06\x09", 4));

    // SetParams takes the misspelt line without complaint; it is reported when the block is built.
    tr.SetParams({"read_committed", "rec_versoin", "nowait"});
    try {
        tr.ParameterBlock();
        ADD_FAILURE() << "accepted";
    } catch (const UsageError& e) {
        EXPECT_NE(std::string(e.what()).find("rec_versoin"), std::string::npos) << e.what();
    }
}

// A component destroyed before the one that refers to it leaves no dangling link: each reference
// reads null once its target is gone, whichever of them the target was.
TEST(ComponentLinks, AReferenceToADestroyedComponentReadsNull)
{
    TIBDatabase db;
    TIBQuery query;
    // Held by pointer so that they can be destroyed while db and query, which refer to them, live
    // on.
    auto tr = std::make_unique<TIBTransaction>();
    auto update = std::make_unique<TIBUpdateSQL>();
    db.SetDefaultTransaction(tr.get());
    query.SetDatabase(&db);
    query.SetTransaction(tr.get());
    query.SetUpdateObject(update.get());
    // Naming the transaction on the database has set the link back as well.
    ASSERT_EQ(tr->DefaultDatabase(), &db);

    update.reset();
    EXPECT_EQ(query.UpdateObject(), nullptr);
    // Two components refer to this one, and both must be told. With the query's own transaction
    // and the database's default gone, no effective one is left either.
    tr.reset();
    EXPECT_EQ(db.DefaultTransaction(), nullptr);
    EXPECT_EQ(query.Transaction(), nullptr);
    EXPECT_EQ(query.EffectiveTransaction(), nullptr);

    auto other = std::make_unique<TIBDatabase>();
    TIBTransaction left;
    left.SetDefaultDatabase(other.get());
    // Moves the query from db to other; when other goes, the link reads null and does not fall
    // back to db, which still exists.
    query.SetDatabase(other.get());
    other.reset();
    EXPECT_EQ(left.DefaultDatabase(), nullptr);
    EXPECT_EQ(query.Database(), nullptr);
}

} // namespace
