// sklad-db: creates the store database with its demo rows, and fills it with many generated
// deliveries for the benchmarks.
//
//   sklad-db --demo [--if-missing | --force] [--database PATH] [--deliveries N]
//   sklad-db --deliveries N [--database PATH]
//   sklad-db --check [--database PATH]
//
// Without --database the tool works on "C:\dbase1\VARNOSTEL.GDB" as the deployment settings map
// it (drive_c), i.e. the file the program opens.

#include "platform/db/fb/DatabaseError.h"
#include "platform/db/DeploymentSettings.h"
#include "platform/db/SqlLexer.h"
#include "platform/db/StoreLocation.h"
#include "platform/db/fb/Win1251.h"
#include "platform/db/fb/Attachment.h"
#include "platform/db/fb/ParameterBlock.h"
#include "platform/db/fb/Status.h"
#include "platform/db/fb/Transaction.h"

#include <iberror.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

namespace {

const char* const kStoreName = "C:\\dbase1\\VARNOSTEL.GDB";
// the tool works alone
const std::string kTpb = fb::ParameterBlock::Transaction({"concurrency", "write", "wait"});
const std::string kCheckTpb = fb::ParameterBlock::Transaction({"read", "read_committed", "rec_version", "nowait"});

int usage()
{
    std::fprintf(stderr,
                 "usage: sklad-db --demo [--if-missing | --force] [--database PATH] [--deliveries N]\n"
                 "       sklad-db --deliveries N [--database PATH]\n"
                 "       sklad-db --check [--database PATH]\n"
                 "  --demo          create the store database with its demo rows\n"
                 "  --if-missing    with --demo: do nothing when the database exists\n"
                 "  --force         with --demo: replace an existing database\n"
                 "  --deliveries N  add N generated deliveries (PRODUCTION rows)\n"
                 "  --check         attach as the program does and check that the store's tables are there;\n"
                 "                  exit status 3: login refused, 4: no store there, 5: no server answers\n"
                 "  --database PATH work on PATH (a file or host/port:/file) instead of %s\n",
                 kStoreName);
    return 2;
}

bool isPlainPath(const QString& name)
{
    return StoreLocation(name).IsLocal();
}

fb::DpbOptions options(const QString& name)
{
    fb::DpbOptions o;
    o.password = deployment::Password().value_or(std::string());
    o.plainPath = isPlainPath(name);
    return o;
}

std::string resource(const char* path)
{
    QFile f(QString::fromLatin1(path));
    if (!f.open(QIODevice::ReadOnly)) {
        throw std::runtime_error(std::string("missing resource ") + path);
    }
    return win1251::Encode(QString::fromUtf8(f.readAll()));
}

fb::Attachment attach(const QString& name)
{
    return fb::Attachment::Attach(QFile::encodeName(name).toStdString(), fb::MakeDpb(options(name)), "sklad-db: attach");
}

void createDemo(const QString& name)
{
    if (isPlainPath(name)) {
        QDir().mkpath(QFileInfo(name).path());
    }
    fb::DpbOptions o = options(name);
    o.pageSize = 8192;
    fb::Attachment att =
        fb::Attachment::Create(QFile::encodeName(name).toStdString(), fb::MakeDpb(o), "sklad-db: create");
    {
        fb::Transaction tr = att.Start(kTpb);
        att.ExecuteScript(tr.get(), sql::SplitScript(resource(":/store/store.sql")), "sklad-db: store.sql");
        tr.Commit();
    }
    {
        fb::Transaction tr = att.Start(kTpb);
        att.ExecuteScript(tr.get(), sql::SplitScript(resource(":/store/demo.sql")), "sklad-db: demo.sql");
        tr.Commit();
    }
    att.Detach();
}

void drop(const QString& name)
{
    fb::Attachment att = attach(name);
    att.Drop();
}

// The one integer a select returns.
int selectInt(fb::Attachment& att, Firebird::ITransaction* tr, const char* sql, const char* operation)
{
    fb::Status st;
    fb::Ptr<Firebird::IMetadataBuilder> builder(fb::Master()->getMetadataBuilder(&st, 1));
    builder->setType(&st, 0, SQL_LONG + 1);
    builder->setLength(&st, 0, sizeof(ISC_LONG));
    fb::Ptr<Firebird::IMessageMetadata> meta(builder->getMetadata(&st));
    st.Check("sklad-db: metadata");
    struct {
        ISC_LONG value;
        ISC_SHORT null;
    } out{};
    att.get()->execute(&st, tr, 0, sql, 3, nullptr, nullptr, meta.get(), &out);
    st.Check(operation);
    return out.null ? 0 : out.value;
}

// The first generated supplier code: generated deliveries use codes from 1 000 000 up, one code
// per 30 000 goods codes, so they never meet the demo rows, and a second run goes on after the first.
int firstGeneratedSupplier(fb::Attachment& att, Firebird::ITransaction* tr)
{
    return selectInt(att, tr, "select coalesce(max(KODPOSTAVSC) + 1, 1000000) from PRODUCTION where KODPOSTAVSC >= 1000000",
                     "sklad-db: select max");
}

// Exit statuses of --check, for the scripts that call it.
enum CheckResult { kCheckOk = 0, kCheckLogin = 3, kCheckNoStore = 4, kCheckNoServer = 5 };

// Attaches with the user and password the program uses and looks for the store's three tables.
// Says on stderr which of the usual faults it was: the login refused, no store database at that
// place (or one the server may not open), or no server answering.
int check(const QString& name)
{
    const QByteArray shown = name.toLocal8Bit();
    try {
        fb::Attachment att = attach(name);
        int tables = 0;
        {
            fb::Transaction tr = att.Start(kCheckTpb);
            tables = selectInt(att, tr.get(),
                               "select count(*) from RDB$RELATIONS where RDB$RELATION_NAME in "
                               "('PRODUCTION', 'TOVARY', 'POSTAVSC')",
                               "sklad-db: check tables");
            tr.Commit();
        }
        att.Detach();
        if (tables != 3) {
            std::fprintf(stderr, "sklad-db: %s is a database, but not the store: its tables are missing\n",
                         shown.constData());
            return kCheckNoStore;
        }
    } catch (const DatabaseError& e) {
        if (e.HasCode(isc_login)) {
            std::fprintf(stderr, "sklad-db: %s: the login was refused: wrong password\n", shown.constData());
            return kCheckLogin;
        }
        if (e.HasCode(isc_network_error) || e.HasCode(isc_net_connect_err) || e.HasCode(isc_net_read_err) ||
            e.HasCode(isc_net_write_err) || e.HasCode(isc_connect_reject)) {
            std::fprintf(stderr, "sklad-db: %s: no Firebird server answers there (%s)\n", shown.constData(),
                         e.EngineText().c_str());
            return kCheckNoServer;
        }
        if (e.HasCode(isc_io_error) || e.HasCode(isc_bad_db_format) || e.HasCode(isc_unavailable)) {
            std::fprintf(stderr, "sklad-db: %s: no store database there, or the server may not open it (%s)\n",
                         shown.constData(), e.EngineText().c_str());
            return kCheckNoStore;
        }
        throw;
    }
    std::printf("%s: the store answers\n", shown.constData());
    return kCheckOk;
}

void addDeliveries(const QString& name, long long count)
{
    fb::Attachment att = attach(name);
    fb::Transaction tr = att.Start(kTpb);
    const int firstSupplier = firstGeneratedSupplier(att, tr.get());

    // One prepared insert, its parameters in a message laid out by the engine's own metadata.
    fb::Status st;
    const char* sql = "insert into PRODUCTION (KODTOV, KODPOSTAVSC, KOLIC, DATPOST, SROKREAL) values (?, ?, ?, ?, ?)";
    fb::Ptr<Firebird::IStatement> stmt(att.get()->prepare(&st, tr.get(), 0, sql, 3, 0));
    st.Check("sklad-db: prepare insert");
    fb::Ptr<Firebird::IMessageMetadata> meta(stmt->getInputMetadata(&st));
    st.Check("sklad-db: insert metadata");
    std::vector<unsigned char> msg(meta->getMessageLength(&st), 0);
    unsigned offset[5];
    for (unsigned i = 0; i < 5; ++i) {
        offset[i] = meta->getOffset(&st, i);
        *reinterpret_cast<ISC_SHORT*>(&msg[meta->getNullOffset(&st, i)]) = 0;
    }
    st.Check("sklad-db: insert metadata");
    const ISC_DATE firstDate = fb::Util()->encodeDate(2026, 1, 1);
    constexpr int kGoods = 30000;
    for (long long i = 0; i < count; ++i) {
        const auto kodtov = static_cast<ISC_SHORT>(1 + i % kGoods);
        const auto kodpostavsc = static_cast<ISC_LONG>(firstSupplier + i / kGoods);
        const auto kolic = static_cast<ISC_LONG>(10 + (i * 7919) % 490);
        const ISC_DATE datpost = firstDate + static_cast<ISC_DATE>((i * 31) % 365);
        const auto srokreal = static_cast<ISC_LONG>(5 + (i * 13) % 360);
        std::memcpy(&msg[offset[0]], &kodtov, sizeof kodtov);
        std::memcpy(&msg[offset[1]], &kodpostavsc, sizeof kodpostavsc);
        std::memcpy(&msg[offset[2]], &kolic, sizeof kolic);
        std::memcpy(&msg[offset[3]], &datpost, sizeof datpost);
        std::memcpy(&msg[offset[4]], &srokreal, sizeof srokreal);
        stmt->execute(&st, tr.get(), meta.get(), msg.data(), nullptr, nullptr);
        st.Check("sklad-db: insert delivery");
    }
    stmt->free(&st);
    st.Check("sklad-db: free insert");
    stmt.release();
    tr.Commit();
    att.Detach();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    bool demo = false;
    bool ifMissing = false;
    bool force = false;
    bool checkOnly = false;
    long long deliveries = -1;
    QString database;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == "--demo") {
            demo = true;
        } else if (a == "--if-missing") {
            ifMissing = true;
        } else if (a == "--force") {
            force = true;
        } else if (a == "--check") {
            checkOnly = true;
        } else if (a == "--deliveries" && i + 1 < args.size()) {
            bool ok = false;
            deliveries = args[++i].toLongLong(&ok);
            if (!ok || deliveries < 0) {
                return usage();
            }
        } else if (a == "--database" && i + 1 < args.size()) {
            database = args[++i];
        } else {
            return usage();
        }
    }
    if ((!demo && deliveries < 0 && !checkOnly) || (checkOnly && (demo || deliveries >= 0)) ||
        (ifMissing && force) || ((ifMissing || force) && !demo)) {
        return usage();
    }

    try {
        const QString name = database.isEmpty() ? deployment::MapDatabaseName(QString::fromLatin1(kStoreName)) : database;
        if (isPlainPath(name)) {
            deployment::PrepareEmbeddedEngine();
        }
        if (checkOnly) {
            return check(name);
        }
        const QByteArray shown = name.toLocal8Bit();
        if (demo) {
            const bool exists = isPlainPath(name) && QFileInfo::exists(name);
            if (exists && ifMissing) {
                std::printf("%s exists, left as it is\n", shown.constData());
            } else {
                if (exists && !force) {
                    std::fprintf(stderr, "sklad-db: %s exists; --force replaces it, --if-missing keeps it\n",
                                 shown.constData());
                    return 1;
                }
                if (force) {
                    try {
                        drop(name);
                    } catch (const DatabaseError&) {
                        if (isPlainPath(name) && QFileInfo::exists(name) && !QFile::remove(name)) {
                            throw;
                        }
                    }
                }
                createDemo(name);
                std::printf("created %s with the demo rows\n", shown.constData());
            }
        }
        if (deliveries > 0) {
            addDeliveries(name, deliveries);
            std::printf("added %lld deliveries to %s\n", deliveries, shown.constData());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sklad-db: %s\n", e.what());
        return 1;
    }
    return 0;
}
