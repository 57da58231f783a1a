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
#include "platform/db/deployment/DeploymentSettings.h"
#include "platform/db/sql/SqlLexer.h"
#include "platform/db/connection/StoreLocation.h"
#include "platform/db/fb/Win1251.h"
#include "platform/db/fb/Attachment.h"
#include "platform/db/fb/Message.h"
#include "platform/db/fb/ParameterBlock.h"
#include "platform/db/fb/Statement.h"
#include "platform/db/fb/Status.h"
#include "platform/db/fb/Transaction.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

namespace {

// Used only when --database is absent, and then after deployment::MapDatabaseName has mapped it;
// the usage text prints it unmapped.
const char* const kStoreName = "C:\\dbase1\\VARNOSTEL.GDB";
// the tool works alone
const std::string kTpb = fb::ParameterBlock::Transaction({"concurrency", "write", "wait"});
// Read-only and without waiting, so --check changes nothing in the store and does not queue behind
// another transaction's lock.
const std::string kCheckTpb = fb::ParameterBlock::Transaction({"read", "read_committed", "rec_version", "nowait"});

// Returns the exit status as well as printing, so main can end with "return usage()". Status 2
// keeps a wrong command line apart from a failed run (1) and from the results of --check (3 to 5).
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

// Decides whether the file system may be used on the name: creating its folder, looking for the
// file, removing it and preparing the embedded engine all depend on this answer.
bool isPlainPath(const QString& name)
{
    return StoreLocation(name).IsLocal();
}

// Shared by attaching and creating, so both log in with the same password and agree on whether the
// name is a local path.
fb::DpbOptions options(const QString& name)
{
    fb::DpbOptions o;
    o.password = deployment::Password().value_or(std::string());
    o.plainPath = isPlainPath(name);
    return o;
}

// The resource is read as UTF-8 and handed on as Windows-1251 bytes, so the scripts must be saved
// as UTF-8. A resource that cannot be opened throws instead of giving an empty script.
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
    return fb::Attachment::Attach(QFile::encodeName(name).toStdString(), fb::MakeDpb(options(name)),
                                  "sklad-db: attach");
}

void createDemo(const QString& name)
{
    if (isPlainPath(name)) {
        QDir().mkpath(QFileInfo(name).path());
    }
    fb::DpbOptions o = options(name);
    // The page size is fixed when a database is created, so it is set here and not in options(),
    // which attaching uses too.
    o.pageSize = 8192;
    fb::Attachment att =
        fb::Attachment::Create(QFile::encodeName(name).toStdString(), fb::MakeDpb(o), "sklad-db: create");
    {
        // The schema is committed in a transaction of its own before the demo rows go in: Firebird
        // completes table definitions at commit, so inserts in the same transaction could not rely
        // on the new tables.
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

// Dropping goes through an attachment, so it fails when the database cannot be opened; main has a
// fallback for that case.
void drop(const QString& name)
{
    fb::Attachment att = attach(name);
    att.Drop();
}

// The one integer a select returns.
int selectInt(fb::Attachment& att, fb::Transaction& tr, const char* sql)
{
    fb::Statement stmt = fb::Statement::Prepare(att, tr, sql);
    const fb::MessageLayout layout = fb::MessageLayout::FromMetadata(stmt.OutputMetadata());
    // The buffer is sized from the statement's own output metadata, and the value is later read
    // through the same layout; the two must stay together.
    std::vector<std::uint8_t> out(layout.Length(), 0);
    // The row is fetched by the execution itself, with no cursor, so the select must return a
    // single row; the aggregate queries used here do.
    stmt.Execute(tr, nullptr, nullptr, stmt.OutputMetadata(), out.data());
    const fb::Column& value = layout.At(0);
    // A NULL result becomes 0, and the value is narrowed to int, so the selects passed in must
    // stay within that range.
    const int result = fb::IsNull(value, out.data()) ? 0 : static_cast<int>(fb::GetInt(value, out.data()));
    stmt.Free();
    return result;
}

// The first generated supplier code: generated deliveries use codes from 1 000 000 up, one code
// per 30 000 goods codes, so they never meet the demo rows, and a second run goes on after the first.
int firstGeneratedSupplier(fb::Attachment& att, fb::Transaction& tr)
{
    // With no generated rows max is NULL, NULL + 1 stays NULL, and coalesce gives 1000000. If the
    // highest code is 1000002, the next run starts at 1000003, even if that last code was only
    // partly used.
    return selectInt(att, tr,
                     "select coalesce(max(KODPOSTAVSC) + 1, 1000000) from PRODUCTION where KODPOSTAVSC >= 1000000");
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
            tables = selectInt(att, tr,
                               "select count(*) from RDB$RELATIONS where RDB$RELATION_NAME in "
                               "('PRODUCTION', 'TOVARY', 'POSTAVSC')");
            tr.Commit();
        }
        att.Detach();
        // Relation names are unique in the system table, so the count is 3 exactly when all the
        // listed tables exist.
        if (tables != 3) {
            std::fprintf(stderr, "sklad-db: %s is a database, but not the store: its tables are missing\n",
                         shown.constData());
            return kCheckNoStore;
        }
    } catch (const DatabaseError& e) {
        using Cause = DatabaseError::Cause;
        const Cause cause = e.GetCause();
        if (cause == Cause::LoginRefused) {
            std::fprintf(stderr, "sklad-db: %s: the login was refused: wrong password\n", shown.constData());
            return kCheckLogin;
        }
        // a server that drops the connection while it is being made answers no more than none
        if (cause == Cause::NoServer || cause == Cause::ConnectionLost) {
            std::fprintf(stderr, "sklad-db: %s: no Firebird server answers there (%s)\n", shown.constData(),
                         e.EngineText().c_str());
            return kCheckNoServer;
        }
        if (cause == Cause::StoreMissing || cause == Cause::StoreUnusable || e.HasCode(fb::kUnavailable)) {
            std::fprintf(stderr, "sklad-db: %s: no store database there, or the server may not open it (%s)\n",
                         shown.constData(), e.EngineText().c_str());
            return kCheckNoStore;
        }
        // Any other database fault is passed on to the caller, so it is not reported under one of
        // the statuses that scripts read as a known cause.
        throw;
    }
    std::printf("%s: the store answers\n", shown.constData());
    return kCheckOk;
}

// All rows go in under one transaction with a single commit at the end, so a failure midway leaves
// none of them in the store.
void addDeliveries(const QString& name, long long count)
{
    fb::Attachment att = attach(name);
    fb::Transaction tr = att.Start(kTpb);
    const int firstSupplier = firstGeneratedSupplier(att, tr);

    // One prepared insert, its parameters in a message laid out by the engine's own metadata.
    const char* sql = "insert into PRODUCTION (KODTOV, KODPOSTAVSC, KOLIC, DATPOST, SROKREAL) values (?, ?, ?, ?, ?)";
    fb::Statement stmt = fb::Statement::Prepare(att, tr, sql);
    const fb::MessageLayout params = fb::MessageLayout::FromMetadata(stmt.InputMetadata());
    // One buffer serves every row: each pass must overwrite all five values, or a row would carry
    // over a value from the one before.
    std::vector<std::uint8_t> msg(params.Length(), 0);
    const fb::Column& datpostSlot = params.At(3);
    const fb::Date firstDate = fb::EncodeDate(QDate(2026, 1, 1));
    constexpr int kGoods = 30000;
    for (long long i = 0; i < count; ++i) {
        // Goods codes run from 1 to 30000 and the supplier code rises by one at each wrap, so no
        // pair repeats within a run: i = 29999 gives goods 30000 with the first supplier, i =
        // 30000 gives goods 1 with the next.
        fb::SetInt(params.At(0), msg.data(), 1 + i % kGoods);
        fb::SetInt(params.At(1), msg.data(), firstSupplier + i / kGoods);
        // Quantities fall between 10 and 499. The multiplier shares no factor with 490, so
        // neighbouring rows differ widely: i = 0 gives 10, i = 1 gives 89.
        fb::SetInt(params.At(2), msg.data(), 10 + (i * 7919) % 490);
        // The offset is 0 to 364 days, which keeps the dates inside 2026; i = 12 gives 372 % 365 =
        // 7, that is 8 January.
        const fb::Date datpost = firstDate + static_cast<fb::Date>((i * 31) % 365);
        // The date is copied as raw bytes to its slot's offset, so its null flag has to be cleared
        // separately on the next line.
        std::memcpy(msg.data() + datpostSlot.offset, &datpost, sizeof datpost);
        fb::SetNull(datpostSlot, msg.data(), false);
        // Gives 5 to 364; i = 1 gives 18.
        fb::SetInt(params.At(4), msg.data(), 5 + (i * 13) % 360);
        stmt.Execute(tr, stmt.InputMetadata(), msg.data(), nullptr, nullptr);
    }
    stmt.Free();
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
    // -1 means the option was not given. An explicit 0 is a valid request that adds nothing.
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
    // Refuses a command with nothing to do, --check combined with work that writes, both answers
    // to an existing database at once, and either of those answers without --demo. For example,
    // "--force --deliveries 5" ends here.
    if ((!demo && deliveries < 0 && !checkOnly) || (checkOnly && (demo || deliveries >= 0)) || (ifMissing && force) ||
        ((ifMissing || force) && !demo)) {
        return usage();
    }

    try {
        const QString name =
            database.isEmpty() ? deployment::MapDatabaseName(QString::fromLatin1(kStoreName)) : database;
        // Has to come before the first attach or create, which would otherwise start the engine
        // without these settings.
        if (isPlainPath(name)) {
            deployment::PrepareEmbeddedEngine();
        }
        if (checkOnly) {
            return check(name);
        }
        const QByteArray shown = name.toLocal8Bit();
        if (demo) {
            // Only a local file can be looked up from here; for a host/port:/file name this is
            // false whatever the server holds.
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
                        // A failed drop is tolerated if there is no local file left or the file
                        // can be removed directly, as with a damaged database that cannot be
                        // attached. Only a file that stays in place stops the run, with the drop's
                        // own error.
                        if (isPlainPath(name) && QFileInfo::exists(name) && !QFile::remove(name)) {
                            throw;
                        }
                    }
                }
                createDemo(name);
                std::printf("created %s with the demo rows\n", shown.constData());
            }
        }
        // Runs after --demo whether the store was just created or left as it was, so repeating
        // "--demo --if-missing --deliveries 100" adds another 100 rows each time.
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
