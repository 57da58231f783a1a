#pragma once

// A store database of its own, our connection and transaction on it, the deliveries query set up
// from the window's definition file, and a second attachment to look at the server from outside.

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <tuple>
#include <vector>

#include "platform/db/fb/DatabaseError.h"
#include "platform/core/Progress.h"
#include "platform/db/connection/TIBDatabase.h"
#include "platform/db/dataset/TIBQuery.h"
#include "platform/db/dataset/TIBTable.h"
#include "platform/db/connection/TIBTransaction.h"
#include "platform/db/dataset/TIBUpdateSQL.h"
#include "tests/support/FbServer.h"
#include "tests/support/FbTestSupport.h"
#include "tests/support/ServerWaiter.h"

// Readable QString in gtest's messages.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace dstest {

// The settings of one component of data/Unit1.data.json.
inline QJsonObject DefinitionProperties(const QString& component)
{
    QFile file(QStringLiteral(SKLAD_SOURCE_DIR "/data/Unit1.data.json"));
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read the window definition";
        return {};
    }
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    QJsonArray components;
    if (doc.isArray()) {
        components = doc.array();
    } else {
        for (const QString& key : doc.object().keys()) {
            if (doc.object().value(key).isArray()) {
                const QJsonArray list = doc.object().value(key).toArray();
                for (const auto& item : list) {
                    components.append(item);
                }
            }
        }
    }
    for (const auto& item : components) {
        const QJsonObject o = item.toObject();
        if (o.value(QStringLiteral("name")).toString() == component) {
            return o.value(QStringLiteral("properties")).toObject();
        }
    }
    ADD_FAILURE() << "no component " << component.toStdString() << " in the window definition";
    return {};
}

inline QStringList Lines(const QJsonObject& props, const QString& key)
{
    QStringList lines;
    for (const auto& v : props.value(key).toArray()) {
        lines << v.toString();
    }
    return lines;
}

// Rows of a query run from the second attachment, each row's values joined with "|".
inline QStringList Rows(fbtest::RawConnection& raw, const QString& sql, const QVariantList& params = {})
{
    QStringList out;
    for (const QVariantList& row : raw.Query(sql, params)) {
        QStringList cells;
        for (const QVariant& v : row) {
            cells << (v.isNull() ? QStringLiteral("<null>") : v.toString());
        }
        out << cells.join(u'|');
    }
    return out;
}

class StoreTest : public ::testing::Test {
public:
    explicit StoreTest(bool demoRows = true) : store(demoRows) {}

    void SetUp() override
    {
        fbtest::Configure(db, tr, location.isEmpty() ? fbtest::kStoreName : location);
        db.Open();
        tr.StartTransaction();
        raw = std::make_unique<fbtest::RawConnection>(location.isEmpty() ? store.Path() : location, password);

        const QJsonObject props = DefinitionProperties(QStringLiteral("IBUpdateSQL1"));
        update.SetRefreshSQL(Lines(props, QStringLiteral("RefreshSQL")));
        update.SetModifySQL(Lines(props, QStringLiteral("ModifySQL")));
        update.SetInsertSQL(Lines(props, QStringLiteral("InsertSQL")));
        update.SetDeleteSQL(Lines(props, QStringLiteral("DeleteSQL")));
        query.setObjectName(QStringLiteral("IBQuery1"));
        query.SetDatabase(&db);
        query.SetTransaction(&tr);
        query.SetSQL(Lines(DefinitionProperties(QStringLiteral("IBQuery1")), QStringLiteral("SQL")));
        query.SetUpdateObject(&update);
        query.SetCachedUpdates(true);
        query.SetBufferChunks(1000);

        table.setObjectName(QStringLiteral("IBTable1"));
        table.SetDatabase(&db);
        table.SetTransaction(&tr);
        table.SetCachedUpdates(true);
        table.SetTableName(QStringLiteral("TOVARY"));
    }

    void TearDown() override
    {
        query.Close();
        table.Close();
        raw.reset();
    }

    // Moves the query to the deliveries row with this key.
    void Locate(TIBCustomDataSet& ds, const QString& f1, int v1, const QString& f2 = {}, int v2 = 0)
    {
        ds.Last();
        for (int r = 0; r < ds.RecordCount(); ++r) {
            const int i1 = ds.FieldByName(f1)->Index();
            if (ds.Value(r, i1).toInt() != v1) {
                continue;
            }
            if (!f2.isEmpty() && ds.Value(r, ds.FieldByName(f2)->Index()).toInt() != v2) {
                continue;
            }
            ds.MoveTo(r);
            return;
        }
        FAIL() << "no row " << f1.toStdString() << "=" << v1;
    }

    void Apply() { db.ApplyUpdates({&query, &table}); }

    // The supplier of each row the dataset holds.
    std::vector<int> Suppliers()
    {
        std::vector<int> out;
        const int field = query.FieldByName(QStringLiteral("KODPOSTAVSC"))->Index();
        for (int r = 0; r < query.RecordCount(); ++r) {
            out.push_back(query.Value(r, field).toInt());
        }
        return out;
    }

    fbtest::StoreDatabase store;
    // Where the connection and the second attachment go: empty for the embedded store; a
    // server's location (and its SYSDBA password) when a test sets them before SetUp.
    QString location;
    std::string password;
    TIBDatabase db;
    TIBTransaction tr;
    TIBUpdateSQL update;
    TIBQuery query;
    TIBTable table;
    std::unique_ptr<fbtest::RawConnection> raw;
};

using fbtest::ServerWaiter;

// A server waiter that gives up a call that does not come back at once, as the user does with
// the box's button; waits counts them.
class ServerStopper : public ServerWaiter {
public:
    void Wait(progress::PendingCall& call) override
    {
        ++waits;
        call.Stop();
        while (!call.WaitFor(20)) {}
    }
    int waits = 0;
};

// The same store reached over a private server on 127.0.0.1, with the server's own SYSDBA
// password, which the client library is given as ISC_PASSWORD while the test runs.
class ServedStoreTest : public StoreTest {
public:
    ServedStoreTest() : StoreTest(false)
    {
        location = server.Location(store.Path());
        password = server.Password();
    }

    fbtest::FbServer server;
    fbtest::ScopedEnv passwordEnv{"ISC_PASSWORD", server.Password().c_str()};
};

// Where a case's store is: a file the test process opens in place, or the same kind of file
// reached over a private server on 127.0.0.1, as the shop's tills reach theirs.
enum class Engine { Embedded, Served };

inline void PrintTo(Engine e, std::ostream* os)
{
    *os << (e == Engine::Embedded ? "Embedded" : "Served");
}

inline Engine EngineOf(Engine e)
{
    return e;
}

template <class... T>
Engine EngineOf(const std::tuple<T...>& param)
{
    return std::get<Engine>(param);
}

// One table of cases run on both engines, as a driver suite runs one table on every driver. The
// parameter is the engine, or a tuple with the engine in it. A served case has a store file of
// its own on a server that the cases of one suite share, its SYSDBA password given to the client
// library as ISC_PASSWORD, and its calls to the server handed to the waiting thread, as the
// window does.
//
// tests/CMakeLists.txt runs a file that uses this as two tests, the served half under the server
// label: every served instantiation's name begins with "Served".
template <class Param = Engine>
class BothEnginesTest : public StoreTest, public ::testing::WithParamInterface<Param> {
public:
    static void TearDownTestSuite() { s_server.reset(); }

protected:
    explicit BothEnginesTest(bool demoRows = true) : StoreTest(demoRows)
    {
        if (EngineOf(this->GetParam()) != Engine::Served) {
            return;
        }
        if (!s_server) {
            s_server = std::make_unique<fbtest::FbServer>();
        }
        location = s_server->Location(store.Path());
        password = s_server->Password();
        m_passwordEnv.emplace("ISC_PASSWORD", password.c_str());
        m_waiter.emplace();
    }

    bool Served() const { return EngineOf(this->GetParam()) == Engine::Served; }

private:
    static inline std::unique_ptr<fbtest::FbServer> s_server;
    std::optional<fbtest::ScopedEnv> m_passwordEnv;
    std::optional<ServerWaiter> m_waiter;
};

// Instantiates a suite whose parameter is the engine alone on both engines.
#define SKLAD_ON_BOTH_ENGINES(suite)                                                                                   \
    INSTANTIATE_TEST_SUITE_P(Embedded, suite, ::testing::Values(dstest::Engine::Embedded));                            \
    INSTANTIATE_TEST_SUITE_P(Served, suite, ::testing::Values(dstest::Engine::Served))

// Deliveries of goods 1, supplier i and quantity i for i from 0 to n - 1.
inline void InsertNumberedDeliveries(fbtest::RawConnection& raw, int n)
{
    raw.Execute(QStringLiteral("execute block as declare i integer = 0; begin "
                               "while (i < %1) do begin "
                               "insert into PRODUCTION (KODTOV, KODPOSTAVSC, KOLIC) values (1, :i, :i); "
                               "i = i + 1; end end")
                    .arg(n));
}

// A store with no demo rows and n deliveries of goods 1, supplier i and quantity i for i from 0,
// the query reading them in the order of the key: row r is the delivery with supplier r.
class NumberedDeliveriesTest : public StoreTest {
public:
    explicit NumberedDeliveriesTest(int n) : StoreTest(false), m_rows(n) {}

    void SetUp() override
    {
        StoreTest::SetUp();
        InsertNumberedDeliveries(*raw, m_rows);
        query.SetSQL({QStringLiteral("select * from PRODUCTION order by KODPOSTAVSC")});
        query.Open();
    }

    // 0, 1, ..., n - 1: the suppliers of the first n rows.
    static std::vector<int> Sequence(int n)
    {
        std::vector<int> out;
        for (int i = 0; i < n; ++i) {
            out.push_back(i);
        }
        return out;
    }

private:
    int m_rows;
};

} // namespace dstest
