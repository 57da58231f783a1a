/*
 * Creates throwaway Firebird store databases from the project's SQL scripts and runs SQL against
 * them, with parameters and results handled as text. Execute and Query borrow the attachment and
 * transaction of the application's own database objects, while RawConnection holds an attachment
 * of its own, as a second client would. Both routes end in run(), which prepares the statement,
 * fills a Message with the parameters and reads rows back through another. Database creation,
 * dropping and RawConnection's work happen while an InPlace object is alive.
 */
#include "tests/support/FbTestSupport.h"

#include "platform/db/fb/DatabaseError.h"
#include "platform/db/deployment/DeploymentSettings.h"
#include "platform/db/connection/TIBDatabase.h"
#include "platform/db/sql/SqlLexer.h"
#include "platform/db/connection/TIBTransaction.h"
#include "platform/db/fb/Win1251.h"
#include "platform/db/fb/Attachment.h"
#include "platform/db/fb/ParameterBlock.h"
#include "platform/db/fb/ServerCall.h"
#include "platform/db/fb/Status.h"
#include "platform/db/fb/Transaction.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace fbtest {

// The WIN1251 connection character set has to agree with run(), which sends statement text as
// Windows-1251 bytes over this same attachment.
QStringList StoreParams()
{
    return {QStringLiteral("user_name=SYSDBA"), QStringLiteral("password="), QStringLiteral("lc_ctype=WIN1251")};
}

// The same settings as kTpb below. With nowait a lock conflict fails at once instead of blocking
// the test, and rec_version lets a read take the last committed version of a row that another
// transaction is changing.
QStringList TransactionParams()
{
    return {QStringLiteral("read_committed"), QStringLiteral("rec_version"), QStringLiteral("nowait")};
}

// Links the database and the transaction to each other and sets their parameters; connecting and
// starting are left to the caller.
void Configure(TIBDatabase& db, TIBTransaction& tr, const QString& name)
{
    db.SetDatabaseName(name);
    db.SetParams(StoreParams());
    db.SetDefaultTransaction(&tr);
    tr.SetDefaultDatabase(&db);
    tr.SetParams(TransactionParams());
}

TempDir::TempDir()
{
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/sklad-test-XXXXXX"));
    if (!dir.isValid()) {
        throw std::runtime_error("cannot create a temporary folder");
    }
    // The QTemporaryDir is local and would delete the folder on leaving this constructor.
    // Ownership passes to m_path, and the destructor does the removal.
    dir.setAutoRemove(false);
    m_path = dir.path();
}

TempDir::~TempDir()
{
    QDir(m_path).removeRecursively();
}

namespace {

// The scripts are stored as UTF-8 and returned as Windows-1251 bytes. The path starts at a source
// directory fixed at compile time, so the working directory of the test does not matter.
std::string readScript(const char* name)
{
    QFile f(QStringLiteral(SKLAD_SOURCE_DIR "/data/") + QLatin1String(name));
    if (!f.open(QIODevice::ReadOnly)) {
        throw std::runtime_error(std::string("cannot read data/") + name);
    }
    return win1251::Encode(QString::fromUtf8(f.readAll()));
}

const std::string kTpb = fb::ParameterBlock::Transaction({"read_committed", "rec_version", "nowait"});

// The test's own clients call the server where they are, never through the window's watch (a
// test that stops the server would otherwise wait in the box the test is watching).
struct InPlace {
    // Must stay ahead of watch, which is given its address; members are destroyed in reverse
    // order, so watch goes first.
    fb::CallContext calls;
    fb::Watch watch{&calls, nullptr, false};
};

} // namespace

void CreateStoreDatabase(const QString& path, bool demoRows)
{
    const InPlace inPlace;
    // Firebird creates the database file but not the folders above it.
    QDir().mkpath(QFileInfo(path).path());
    fb::DpbOptions options;
    options.pageSize = 8192;
    fb::Attachment att =
        fb::Attachment::Create(QFile::encodeName(path).toStdString(), fb::MakeDpb(options), "CreateStoreDatabase");
    {
        // The schema gets a transaction of its own, because Firebird makes new tables usable for
        // data only after the DDL is committed. The demo rows therefore go in under a second one.
        fb::Transaction tr = att.Start(kTpb);
        att.ExecuteScript(tr.get(), sql::SplitScript(readScript("store.sql")), "CreateStoreDatabase (store.sql)");
        tr.Commit();
    }
    if (demoRows) {
        fb::Transaction tr = att.Start(kTpb);
        att.ExecuteScript(tr.get(), sql::SplitScript(readScript("demo.sql")), "CreateStoreDatabase (demo.sql)");
        tr.Commit();
    }
    att.Detach();
}

// Each initialiser builds on an earlier member: with m_dir at /tmp/sklad-test-x, m_driveC is
// /tmp/sklad-test-x/C and m_path is /tmp/sklad-test-x/C/dbase1/VARNOSTEL.GDB. The members must be
// declared in that order.
StoreDatabase::StoreDatabase(bool demoRows)
    : m_driveC(m_dir.Path() + QStringLiteral("/C")), m_path(m_driveC + QStringLiteral("/dbase1/VARNOSTEL.GDB")),
      m_driveCEnv("SKLAD_DRIVE_C", QFile::encodeName(m_driveC))
{
    CreateStoreDatabase(m_path, demoRows);
}

// Drops the database through the engine before the folder is removed. Errors are swallowed because
// an exception leaving a destructor would end the test program.
StoreDatabase::~StoreDatabase()
{
    const InPlace inPlace;
    try {
        fb::Attachment att = fb::Attachment::Attach(QFile::encodeName(m_path).toStdString(), fb::MakeDpb({}));
        att.Drop();
    } catch (...) {
        // Still attached somewhere, or gone already: the folder goes with the guard anyway.
    }
}

// ---------------------------------------------------------------------------------------------

namespace {

// In bytes, and also in characters, since WIN1251 uses one byte for each. It sizes every column in
// both directions.
constexpr unsigned kTextLength = 1024;
constexpr unsigned kWin1251 = 52;

// Turns every column of a message into nullable VARCHAR text in WIN1251: the engine converts.
fb::Ptr<Firebird::IMessageMetadata> asText(Firebird::IMessageMetadata* meta)
{
    fb::Status st;
    const unsigned count = meta->getCount(&st);
    st.Check("RawConnection (metadata)");
    fb::Ptr<Firebird::IMetadataBuilder> builder(meta->getBuilder(&st));
    st.Check("RawConnection (metadata)");
    for (unsigned i = 0; i < count; ++i) {
        // The added 1 is Firebird's nullable flag in the type code; it makes the null indicator
        // count for every column.
        builder->setType(&st, i, SQL_VARYING + 1);
        builder->setSubType(&st, i, 0);
        builder->setLength(&st, i, kTextLength);
        builder->setCharSet(&st, i, kWin1251);
        // The builder starts as a copy of the original columns, so a NUMERIC would otherwise keep
        // its scale on what is now text.
        builder->setScale(&st, i, 0);
        st.Check("RawConnection (metadata)");
    }
    fb::Ptr<Firebird::IMessageMetadata> result(builder->getMetadata(&st));
    st.Check("RawConnection (metadata)");
    return result;
}

// One row of parameters or results in the engine's buffer layout. Without metadata it stays empty
// with a count of 0, so Set then accepts only an empty list.
struct Message {
    fb::Ptr<Firebird::IMessageMetadata> meta;
    std::vector<unsigned char> buffer;
    unsigned count = 0;

    explicit Message(Firebird::IMessageMetadata* original)
    {
        if (!original) {
            return;
        }
        meta = asText(original);
        fb::Status st;
        count = meta->getCount(&st);
        buffer.assign(meta->getMessageLength(&st), 0);
        st.Check("RawConnection (message)");
    }

    void Set(const QVariantList& values)
    {
        if (static_cast<unsigned>(values.size()) != count) {
            throw std::invalid_argument("RawConnection: wrong number of parameters");
        }
        fb::Status st;
        for (unsigned i = 0; i < count; ++i) {
            auto* null = reinterpret_cast<short*>(&buffer[meta->getNullOffset(&st, i)]);
            auto* text = &buffer[meta->getOffset(&st, i)];
            if (values[i].isNull()) {
                *null = -1;
                continue;
            }
            *null = 0;
            const std::string bytes = win1251::Encode(values[i].toString());
            // Checked before the copy, since the column has room for just this many bytes after
            // its length.
            if (bytes.size() > kTextLength) {
                throw std::invalid_argument("RawConnection: parameter too long");
            }
            const auto length = static_cast<unsigned short>(bytes.size());
            // A VARCHAR is a two-byte length followed by its characters: a value of 3 bytes puts 3
            // at the offset and the text at offset + 2 to offset + 4. Copying the length with
            // memcpy avoids relying on alignment.
            std::memcpy(text, &length, sizeof length);
            std::memcpy(text + sizeof length, bytes.data(), bytes.size());
        }
    }

    QVariantList Get()
    {
        fb::Status st;
        QVariantList row;
        for (unsigned i = 0; i < count; ++i) {
            const auto* null = reinterpret_cast<const short*>(&buffer[meta->getNullOffset(&st, i)]);
            const auto* text = &buffer[meta->getOffset(&st, i)];
            if (*null) {
                // NULL becomes an invalid QVariant, whereas an empty string comes back as text of
                // length 0.
                row.push_back(QVariant());
                continue;
            }
            unsigned short length = 0;
            std::memcpy(&length, text, sizeof length);
            // Numbers and dates come back as text too, so an integer 42 has to be compared as
            // "42".
            row.push_back(
                win1251::Decode(std::string_view(reinterpret_cast<const char*>(text) + sizeof length, length)));
        }
        return row;
    }
};

// Prepares, runs and frees one statement in the given transaction, which it neither commits nor
// rolls back. A wrong parameter count or an overlong value throws before anything is executed.
QList<QVariantList> run(Firebird::IAttachment* att, Firebird::ITransaction* tr, const QString& sql,
                        const QVariantList& params, bool wantRows)
{
    const std::string text = win1251::Encode(sql);
    fb::Status st;
    fb::Ptr<Firebird::IStatement> stmt(
        att->prepare(&st, tr, 0, text.c_str(), 3, Firebird::IStatement::PREPARE_PREFETCH_METADATA));
    st.Check("fbtest::prepare");
    fb::Ptr<Firebird::IMessageMetadata> inMeta(stmt->getInputMetadata(&st));
    st.Check("fbtest::prepare");
    fb::Ptr<Firebird::IMessageMetadata> outMeta(stmt->getOutputMetadata(&st));
    st.Check("fbtest::prepare");
    Message in(inMeta.get());
    in.Set(params);
    Message out(outMeta.get());
    QList<QVariantList> rows;
    if (wantRows && out.count > 0) {
        fb::Ptr<Firebird::IResultSet> rs(stmt->openCursor(&st, tr, in.meta.get(), in.buffer.data(), out.meta.get(), 0));
        st.Check("fbtest::openCursor");
        while (rs->fetchNext(&st, out.buffer.data()) == Firebird::IStatus::RESULT_OK) {
            // Get copies the values out, because the next fetch overwrites the same buffer.
            rows.push_back(out.Get());
        }
        // The loop stops at the end of the rows and on an error alike; this check tells the two
        // apart.
        st.Check("fbtest::fetch");
        rs->close(&st);
        st.Check("fbtest::close");
        // A successful close() has already released the cursor, so the pointer gives it up to
        // avoid a second release.
        rs.release();
    } else {
        // A statement with output columns comes here only when no rows are wanted, such as INSERT
        // ... RETURNING through Execute. The engine still needs a buffer for its single row, which
        // Execute then ignores.
        stmt->execute(&st, tr, in.meta.get(), in.buffer.data(), out.meta.get(),
                      out.count > 0 ? out.buffer.data() : nullptr);
        st.Check("fbtest::execute");
        if (out.count > 0) {
            rows.push_back(out.Get());
        }
    }
    stmt->free(&st);
    // A failed free is not reported, since the rows are already read; the pointer then keeps the
    // statement, as the engine has not released it.
    if (!st.Failed()) {
        stmt.release();
    }
    return rows;
}

// The pointer is borrowed from the database object, so callers must not release it. Being
// unconnected is a mistake in the test and throws logic_error.
Firebird::IAttachment* attachmentOf(const TIBDatabase& db)
{
    if (!db.Attachment().get()) {
        throw std::logic_error("fbtest: the database is not connected");
    }
    return db.Attachment().get();
}

Firebird::ITransaction* transactionOf(const TIBTransaction& tr)
{
    if (!tr.Transaction().get()) {
        throw std::logic_error("fbtest: the transaction is not active");
    }
    return tr.Transaction().get();
}

} // namespace

// The work stays in the caller's transaction: other connections see it only once the caller
// commits.
void Execute(TIBDatabase& db, TIBTransaction& tr, const QString& sql, const QVariantList& params)
{
    run(attachmentOf(db), transactionOf(tr), sql, params, false);
}

QList<QVariantList> Query(TIBDatabase& db, TIBTransaction& tr, const QString& sql, const QVariantList& params)
{
    return run(attachmentOf(db), transactionOf(tr), sql, params, true);
}

struct RawConnection::Impl {
    // Declared before held, so that the transaction is destroyed while its attachment still
    // exists.
    fb::Attachment att;
    fb::Transaction held;

    // Uses the transaction opened by Begin or BeginSnapshot if there is one. Otherwise the
    // statement gets its own, committed as soon as it succeeds; if run() throws, that commit is
    // never reached.
    QList<QVariantList> Run(const QString& sql, const QVariantList& params, bool wantRows)
    {
        const InPlace inPlace;
        fb::Transaction own;
        Firebird::ITransaction* tr = held.get();
        if (!tr) {
            own = att.Start(kTpb);
            tr = own.get();
        }
        QList<QVariantList> rows = run(att.get(), tr, sql, params, wantRows);
        if (own) {
            own.Commit();
        }
        return rows;
    }
};

RawConnection::RawConnection(const QString& location, const std::string& password) : d(std::make_unique<Impl>())
{
    const InPlace inPlace;
    fb::DpbOptions options;
    options.password = password;
    options.plainPath = location.startsWith(QLatin1Char('/'));
    d->att = fb::Attachment::Attach(QFile::encodeName(location).toStdString(), fb::MakeDpb(options),
                                    "RawConnection::attach");
}

RawConnection::~RawConnection()
{
    const InPlace inPlace;
    d->held = fb::Transaction(); // rolls back
    // Done by hand so that detaching also happens while inPlace is alive; left to the member's own
    // destruction, it would come after inPlace had gone.
    d.reset();
}

void RawConnection::Execute(const QString& sql, const QVariantList& params)
{
    d->Run(sql, params, false);
}

QList<QVariantList> RawConnection::Query(const QString& sql, const QVariantList& params)
{
    return d->Run(sql, params, true);
}

// Takes the first column of the first row and ignores the rest. A missing row and a NULL value
// give the same invalid QVariant, so a test that must tell them apart should use Query.
QVariant RawConnection::Scalar(const QString& sql, const QVariantList& params)
{
    const QList<QVariantList> rows = Query(sql, params);
    if (rows.isEmpty() || rows.front().isEmpty()) {
        return QVariant();
    }
    return rows.front().front();
}

// From here on Execute and Query share this transaction instead of committing one by one.
// Transactions do not nest: a second call throws and leaves the open one as it was.
void RawConnection::Begin()
{
    if (d->held) {
        throw std::logic_error("RawConnection::Begin: a transaction is open already");
    }
    const InPlace inPlace;
    d->held = d->att.Start(kTpb);
}

void RawConnection::BeginSnapshot()
{
    if (d->held) {
        throw std::logic_error("RawConnection::BeginSnapshot: a transaction is open already");
    }
    const InPlace inPlace;
    // Concurrency is Firebird's snapshot isolation: queries keep seeing the data as it stood when
    // the transaction began, even after others commit, where Begin's read_committed would show
    // their changes.
    d->held = d->att.Start(fb::ParameterBlock::Transaction({"concurrency", "nowait"}));
}

// Throws without a held transaction, because statements run outside one were already committed by
// Run and nothing is pending.
void RawConnection::Commit()
{
    if (!d->held) {
        throw std::logic_error("RawConnection::Commit: no transaction was begun");
    }
    const InPlace inPlace;
    d->held.Commit();
}

// Undoes only what ran since Begin or BeginSnapshot; earlier statements with transactions of their
// own stay committed.
void RawConnection::Rollback()
{
    if (!d->held) {
        throw std::logic_error("RawConnection::Rollback: no transaction was begun");
    }
    const InPlace inPlace;
    d->held.Rollback();
}

} // namespace fbtest
