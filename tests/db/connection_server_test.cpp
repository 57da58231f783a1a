// The connection against a private Firebird server on 127.0.0.1: the password from the
// deployment, refused logins reported as errors (there is no dialog), and the password kept out
// of every error text.
#include "platform/db/fb/DatabaseError.h"
#include "platform/db/connection/TIBDatabase.h"
#include "platform/db/connection/TIBTransaction.h"
#include "tests/support/FbServer.h"
#include "tests/support/FbTestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace {

class ConnectionServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_server = new fbtest::FbServer(); }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override
    {
        m_store = std::make_unique<fbtest::StoreDatabase>();
        // The store is reached through the server: drive_c names a server location.
        m_driveC.emplace("SKLAD_DRIVE_C", QFile::encodeName(s_server->Location(m_store->DriveC())));
        fbtest::Configure(m_db, m_tr);
    }
    void TearDown() override
    {
        m_tr.SetActive(false);
        m_db.Close();
        // Before the store, which puts back the drive it found.
        m_driveC.reset();
        m_store.reset();
    }

    static fbtest::FbServer* s_server;
    fbtest::TempDir m_config;
    fbtest::ScopedEnv m_configEnv{"XDG_CONFIG_HOME", QFile::encodeName(m_config.Path())};
    fbtest::ScopedEnv m_noPassword{"ISC_PASSWORD", nullptr};
    std::unique_ptr<fbtest::StoreDatabase> m_store;
    std::optional<fbtest::ScopedEnv> m_driveC;
    TIBDatabase m_db;
    TIBTransaction m_tr;
};

fbtest::FbServer* ConnectionServer::s_server = nullptr;

TEST_F(ConnectionServer, RefusedLoginIsAnErrorNamingTheDatabaseWithoutThePassword)
{
    const std::string wrong = "Wr0ngPassw0rd";
    for (const char* password : {static_cast<const char*>(nullptr), wrong.c_str()}) {
        SCOPED_TRACE(password ? "wrong password" : "no password at all");
        const fbtest::ScopedEnv given("ISC_PASSWORD", password);
        try {
            m_db.Open();
            ADD_FAILURE() << "logged in";
        } catch (const DatabaseError& e) {
            const std::string text = e.what();
            EXPECT_TRUE(e.HasCode(335544472)) << text; // user name and password are not defined
            EXPECT_EQ(e.SqlState(), "28000") << text;
            EXPECT_NE(text.find("C:\\dbase1\\VARNOSTEL.GDB"), std::string::npos) << text;
            EXPECT_NE(text.find(s_server->Location(m_store->Path()).toStdString()), std::string::npos) << text;
            EXPECT_EQ(text.find(wrong), std::string::npos) << text;
        }
        EXPECT_FALSE(m_db.Connected());
    }
}

TEST_F(ConnectionServer, PasswordFromTheSettingsFileOpensAndNeverShowsInErrors)
{
    QDir().mkpath(m_config.Path() + "/sklad");
    const QString conf = m_config.Path() + "/sklad/sklad.conf";
    {
        QFile f(conf);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[store]\npassword=" + QByteArray::fromStdString(s_server->Password()) + "\n");
    }
    ::chmod(QFile::encodeName(conf).constData(), 0644);
    EXPECT_THROW(m_db.Open(), EnvironmentError); // readable by others: not used
    ::chmod(QFile::encodeName(conf).constData(), 0600);
    m_db.Open();
    m_tr.StartTransaction();
    EXPECT_EQ(fbtest::Query(m_db, m_tr, "select count(*) from TOVARY").value(0).value(0).toString().toStdString(),
              "32");

    // An engine message that would quote the password has it replaced.
    const QString quoted = "select * from \"" + QString::fromStdString(s_server->Password()) + "\"";
    try {
        fbtest::Execute(m_db, m_tr, quoted);
        ADD_FAILURE() << "no error";
    } catch (const DatabaseError& e) {
        const std::string all = std::string(e.what()) + e.EngineText() + e.Operation();
        EXPECT_EQ(all.find(s_server->Password()), std::string::npos) << all;
        EXPECT_NE(all.find("Table unknown"), std::string::npos) << all;
    }
}

TEST_F(ConnectionServer, PlainPathNeverFallsBackToTheServerHoldingTheFile)
{
    const fbtest::ScopedEnv password("ISC_PASSWORD", s_server->Password().c_str());
    fbtest::RawConnection viaServer(s_server->Location(m_store->Path()), s_server->Password());
    EXPECT_EQ(viaServer.Scalar("select count(*) from POSTAVSC").toString().toStdString(), "12");
    // The server holds the file; a plain path with valid credentials must not reach it over TCP.
    m_db.SetDatabaseName(m_store->Path());
    try {
        m_db.Open();
        ADD_FAILURE() << "attached through "
                      << fbtest::Query(m_db, m_tr,
                                       "select mon$remote_protocol from mon$attachments "
                                       "where mon$attachment_id = current_connection")
                             .value(0)
                             .value(0)
                             .toString()
                             .toStdString();
    } catch (const DatabaseError& e) {
        EXPECT_TRUE(e.HasCode(335544344)) << e.what(); // I/O error: the file is taken
    }
}

} // namespace
