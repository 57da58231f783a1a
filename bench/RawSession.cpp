/*
 * Runs SQL through Firebird's object API and keeps rows as the engine's own message bytes,
 * described by column offsets, instead of converting them. A session holds one attachment and one
 * open transaction; Commit replaces the transaction at once, so further statements can follow.
 * Fetch fills a RecordSet, and the Execute methods copy its columns into a statement's input
 * message, row by row or many rows to a block. Work that is not committed is rolled back when the
 * session ends. Engine errors leave the public calls that do the work as std::runtime_error with
 * the engine's text.
 */
#include "bench/RawSession.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

using namespace Firebird;

namespace bench {

namespace {

// Read committed with record versions lets each statement see what others have committed
// meanwhile, which the re-reading check depends on. With nowait, a row locked by another
// transaction gives an error at once instead of a pause.
const unsigned char kTpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed, isc_tpb_rec_version,
                              isc_tpb_nowait};

std::vector<MessageColumn> Describe(ThrowStatusWrapper* st, IMessageMetadata* meta)
{
    std::vector<MessageColumn> cols;
    const unsigned n = meta->getCount(st);
    for (unsigned i = 0; i < n; ++i) {
        MessageColumn c;
        const char* alias = meta->getAlias(st, i);
        c.name = alias ? alias : "";
        // The lowest bit of an SQL type code only marks the column nullable: 497 and 496 are both
        // SQL_LONG. Clearing it lets types be compared and switched on directly.
        c.type = meta->getType(st, i) & ~1u;
        c.scale = meta->getScale(st, i);
        c.length = meta->getLength(st, i);
        c.offset = meta->getOffset(st, i);
        c.nullOffset = meta->getNullOffset(st, i);
        cols.push_back(c);
    }
    return cols;
}

// A statement with parameters, prepared: its input message's layout and one message buffer.
// Throws when it takes other than `count` parameters.
struct Parameterised {
    IStatement* statement;
    IMessageMetadata* in;
    std::vector<MessageColumn> params;
    std::vector<unsigned char> message;
};

Parameterised Prepare(ThrowStatusWrapper* st, IAttachment* attachment, ITransaction* transaction,
                      const std::string& sql, size_t count)
{
    IStatement* stmt = attachment->prepare(st, transaction, 0, sql.c_str(), 3, IStatement::PREPARE_PREFETCH_METADATA);
    IMessageMetadata* in = stmt->getInputMetadata(st);
    std::vector<MessageColumn> params = Describe(st, in);
    // Checked here because the fill loops pair parameters with columns by position; a different
    // count would leave parameters unfilled or run past the column list.
    if (params.size() != count) {
        throw std::runtime_error("parameter count of: " + sql);
    }
    std::vector<unsigned char> message(in->getMessageLength(st));
    return {stmt, in, std::move(params), std::move(message)};
}

// A column of a row into a message, as the parameter p: its value and its null flag.
void CopyColumn(unsigned char* to, const MessageColumn& p, const unsigned char* row, const MessageColumn& c)
{
    // The length is the source column's, so the parameter must have the same type and length;
    // nothing is converted here. The value is copied even when the null flag says it does not
    // count.
    std::memcpy(to + p.offset, row + c.offset, c.length);
    std::memcpy(to + p.nullOffset, row + c.nullOffset, sizeof(int16_t));
}

// Fills the parameters of the row numbered r from the columns they come from.
void FillFrom(unsigned char* message, const MessageColumn* params, const std::vector<ParamFrom>& from, size_t r)
{
    for (size_t i = 0; i < from.size(); ++i) {
        // The same row number is used in every set named in the list, so the edited rows and the
        // rows as read must run in parallel.
        const RecordSet& rows = *from[i].rows;
        CopyColumn(message, params[i], rows.Row(r), rows.columns.at(static_cast<size_t>(from[i].column)));
    }
}

void CheckTypes(const std::vector<MessageColumn>& params, const std::vector<ParamFrom>& from)
{
    // The list describes one row, while a block has parameters for many, hence the remainder. With
    // 5 entries per row, parameter 7 is checked against entry 2, the third column of the block's
    // second row.
    for (size_t i = 0; i < params.size(); ++i) {
        const MessageColumn& c =
            from[i % from.size()].rows->columns.at(static_cast<size_t>(from[i % from.size()].column));
        if (params[i].type != c.type || params[i].length != c.length) {
            throw std::runtime_error("parameter type differs from column " + c.name);
        }
    }
}

// The type of a block's parameter that takes a column of this layout.
std::string SqlType(const MessageColumn& c)
{
    // The engine gives decimal places as a negative scale: a SQL_LONG with scale -2 becomes
    // "numeric(9, 2)". The precisions 4, 9 and 18 are chosen so that the parameter is stored in
    // the same integer size as the column, which CheckTypes then requires.
    const std::string scale = std::to_string(-c.scale);
    switch (c.type) {
    case SQL_SHORT:
        return c.scale ? "numeric(4, " + scale + ")" : "smallint";
    case SQL_LONG:
        return c.scale ? "numeric(9, " + scale + ")" : "integer";
    case SQL_INT64:
        return c.scale ? "numeric(18, " + scale + ")" : "bigint";
    case SQL_DOUBLE:
        return "double precision";
    case SQL_FLOAT:
        return "float";
    case SQL_TYPE_DATE:
        return "date";
    case SQL_TYPE_TIME:
        return "time";
    case SQL_TIMESTAMP:
        return "timestamp";
    default:
        // Text columns end up here too, so rows containing them cannot be sent by block if such a
        // column is a parameter.
        throw std::runtime_error("no block parameter for the type of column " + c.name);
    }
}

// An EXECUTE BLOCK that runs `sql` once for each of `rows` rows, its markers turned into the
// block's parameters; checked: each statement must touch one row, else the block fails naming
// the row's place in it (from 1).
std::string BlockText(const std::string& sql, const std::vector<ParamFrom>& from, size_t rows, bool checked)
{
    // The head declares the parameters and the body holds the statements. For two integer
    // parameters and two rows the head lists p0 to p3, each as "integer = ?", and the statements
    // use :p0 and :p1, then :p2 and :p3.
    std::string head = "execute block (";
    std::string body;
    size_t n = 0;
    for (size_t r = 0; r < rows; ++r) {
        for (const ParamFrom& f : from) {
            head += (n ? ", p" : "p") + std::to_string(n) + " " +
                SqlType(f.rows->columns.at(static_cast<size_t>(f.column))) + " = ?";
            ++n;
        }
        // Numbering restarts from the row's first parameter: with 7 entries per row, the third row
        // (r = 2) begins at p14. The statement must have as many markers as the list has entries,
        // or it would reach into the next row's parameters.
        size_t marker = r * from.size();
        for (char ch : sql) {
            // Each question mark counts as a marker, even inside a quoted literal, so the
            // statement must not contain one there.
            if (ch == '?') {
                body += ":p" + std::to_string(marker++);
            } else {
                body += ch;
            }
        }
        body += ";\n";
        // row_count refers to the statement just before it, so this test has to follow each
        // statement directly. A delete that finds no row gives 0 and fails the block.
        if (checked) {
            // no exception needs declaring for this: the failed cast ends the block with an error
            // whose text names the row
            body += "if (row_count <> 1) then failed = cast('changed: row " + std::to_string(r + 1) +
                " of the block' as integer);\n";
        }
    }
    return head + ")\nas declare failed integer; begin\n" + body + "end";
}

// Turns an engine failure into a plain exception carrying the engine's text.
template <class F>
auto Guarded(const char* what, F&& f) -> decltype(f())
{
    // Only engine exceptions are translated; a std::runtime_error thrown inside, such as a type
    // mismatch, passes through with its own text.
    try {
        return f();
    } catch (const FbException& e) {
        throw std::runtime_error(std::string(what) + ": " + DescribeFbException(e));
    }
}

} // namespace

std::string DescribeFbException(const FbException& e)
{
    char text[2048];
    fb_get_master_interface()->getUtilInterface()->formatStatus(text, sizeof text, e.getStatus());
    return text;
}

int RecordSet::Column(const std::string& name) const
{
    // The comparison is exact, including case, and the first match wins when two columns share an
    // alias.
    for (size_t i = 0; i < columns.size(); ++i) {
        if (columns[i].name == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int64_t RecordSet::Integer(size_t row, int column) const
{
    // Returns the stored integer without applying the scale, so 12.50 in a numeric(9, 2) column
    // reads as 1250. The null flag is not consulted; for a null column the result means nothing.
    const MessageColumn& c = columns.at(static_cast<size_t>(column));
    const unsigned char* p = Row(row) + c.offset;
    switch (c.type) {
    case SQL_SHORT: {
        int16_t v;
        // Copied rather than read through a cast pointer, since the bytes of a row need not be
        // aligned for the type.
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    case SQL_LONG: {
        int32_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    case SQL_INT64: {
        int64_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    case SQL_TYPE_DATE: {
        ISC_DATE v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    default:
        throw std::runtime_error("column " + c.name + " is not an integer");
    }
}

void RecordSet::SetInteger(size_t row, int column, int64_t value)
{
    const MessageColumn& c = columns.at(static_cast<size_t>(column));
    unsigned char* p = Row(row) + c.offset;
    // The value is narrowed to the column's size without a range check, so the caller must pass
    // one that fits. Dates can be read with Integer but not written here.
    switch (c.type) {
    case SQL_SHORT: {
        const int16_t v = static_cast<int16_t>(value);
        std::memcpy(p, &v, sizeof v);
        break;
    }
    case SQL_LONG: {
        const int32_t v = static_cast<int32_t>(value);
        std::memcpy(p, &v, sizeof v);
        break;
    }
    case SQL_INT64: {
        std::memcpy(p, &value, sizeof value);
        break;
    }
    default:
        throw std::runtime_error("column " + c.name + " is not an integer");
    }
    // A column that was null would stay null to the engine, whatever its bytes, if this flag were
    // not cleared.
    const int16_t notNull = 0;
    std::memcpy(Row(row) + c.nullOffset, &notNull, sizeof notNull);
}

void RecordSet::AddOne(size_t row, int column)
{
    const MessageColumn& c = columns.at(static_cast<size_t>(column));
    unsigned char* p = Row(row) + c.offset;
    // Floating columns are changed in place because Integer and SetInteger reject them.
    if (c.type == SQL_DOUBLE) {
        double v;
        std::memcpy(&v, p, sizeof v);
        v += 1;
        std::memcpy(p, &v, sizeof v);
    } else if (c.type == SQL_FLOAT) {
        float v;
        std::memcpy(&v, p, sizeof v);
        v += 1;
        std::memcpy(p, &v, sizeof v);
    } else {
        // For a scaled column this adds one unit of the last decimal place. 29999 becomes 30000
        // and 30000 becomes 1, so the value differs from the old one in either case and a
        // modification really changes the row.
        int64_t v = Integer(row, column);
        // Stay in range of the narrowest integer type.
        SetInteger(row, column, v >= 30000 ? 1 : v + 1);
    }
}

RawSession::RawSession(const StoreLocation& where)
    : m_master(fb_get_master_interface()), m_statusObject(m_master->getStatus()), m_status(m_statusObject)
{
    // The whole sequence is guarded, so a failed attach and a failed transaction start are both
    // reported under "attach".
    Guarded("attach", [&] {
        IXpbBuilder* dpb = m_master->getUtilInterface()->getXpbBuilder(&m_status, IXpbBuilder::DPB, nullptr, 0);
        dpb->insertString(&m_status, isc_dpb_user_name, "SYSDBA");
        if (!where.password.empty()) {
            dpb->insertString(&m_status, isc_dpb_password, where.password.c_str());
        }
        dpb->insertString(&m_status, isc_dpb_lc_ctype, "WIN1251");
        dpb->insertInt(&m_status, isc_dpb_sql_dialect, 3);
        // A local store is limited to the embedded engine, so the database is opened inside this
        // process and not through a server. A remote location keeps the client's usual providers.
        if (!where.Remote()) {
            dpb->insertString(&m_status, isc_dpb_config, "Providers=Engine12");
        }
        IProvider* prov = m_master->getDispatcher();
        try {
            m_attachment = prov->attachDatabase(&m_status, where.ClientName().c_str(), dpb->getBufferLength(&m_status),
                                                dpb->getBuffer(&m_status));
        } catch (...) {
            prov->release();
            dpb->dispose();
            throw;
        }
        prov->release();
        dpb->dispose();
        // The other methods use m_transaction without testing it, so a constructed session must
        // already have one.
        Start();
    });
}

RawSession::~RawSession()
{
    try {
        // The transaction has to end before the attachment is closed. It may be null if a commit
        // succeeded but the next start failed.
        if (m_transaction) {
            m_transaction->rollback(&m_status);
            m_transaction = nullptr;
        }
        if (m_attachment) {
            m_attachment->detach(&m_status);
            m_attachment = nullptr;
        }
    } catch (const FbException&) {
        // A benchmark run that failed half-way; nothing more to do here.
    }
    m_statusObject->dispose();
}

void RawSession::Start()
{
    // Not guarded itself; the constructor and Commit call it inside their own guard.
    m_transaction = m_attachment->startTransaction(&m_status, sizeof kTpb, kTpb);
}

void RawSession::Commit()
{
    Guarded("commit", [&] {
        m_transaction->commit(&m_status);
        // A committed transaction object is gone. Clearing the pointer before Start keeps the
        // destructor from rolling it back if Start throws, while a failed commit leaves the
        // pointer set so that the rollback still happens.
        m_transaction = nullptr;
        Start();
    });
}

void RawSession::CommitRetaining()
{
    // The work is made permanent but the same transaction object stays in use, so no new start is
    // needed.
    Guarded("commit retaining", [&] { m_transaction->commitRetaining(&m_status); });
}

void RawSession::ExecuteImmediate(const std::string& sql)
{
    Guarded("execute", [&] {
        // Runs in the session's open transaction, so the effect lasts only if a commit follows.
        // There is no place for parameters or returned values.
        m_attachment->execute(&m_status, m_transaction, 0, sql.c_str(), 3, nullptr, nullptr, nullptr, nullptr);
    });
}

size_t RawSession::Fetch(const std::string& sql, RecordSet& rows, size_t limit)
{
    return Guarded("fetch", [&] {
        IStatement* stmt =
            m_attachment->prepare(&m_status, m_transaction, 0, sql.c_str(), 3, IStatement::PREPARE_PREFETCH_METADATA);
        IMessageMetadata* meta = stmt->getOutputMetadata(&m_status);
        // The layout is replaced but the bytes are kept, and new rows are added after them. A set
        // that already holds rows must therefore come from a select with the same layout.
        rows.columns = Describe(&m_status, meta);
        rows.length = meta->getMessageLength(&m_status);
        IResultSet* rs = stmt->openCursor(&m_status, m_transaction, nullptr, nullptr, meta, 0);
        // Each row is fetched straight into its slot at the end of the vector while there is
        // room; when the vector is full, the row goes through a side buffer first, so that the
        // end of the rows does not grow it. It grows geometrically, as a std::vector of fixed
        // records does.
        std::vector<unsigned char> spare(rows.length);
        size_t n = 0;
        // A limit of 0 means all rows. The limit is tested before fetching, so no row is read from
        // the cursor and then dropped.
        while (limit == 0 || n < limit) {
            const size_t end = rows.bytes.size();
            // With 40-byte rows and a capacity of 120, rows one to three land in place. The
            // attempt for a fourth goes to the spare buffer, and the vector grows only if that row
            // exists.
            if (end + rows.length <= rows.bytes.capacity()) {
                rows.bytes.resize(end + rows.length);
                if (rs->fetchNext(&m_status, rows.bytes.data() + end) != IStatus::RESULT_OK) {
                    // The slot was added before it was known whether a row would come; taking it
                    // off keeps the size a whole number of rows.
                    rows.bytes.resize(end);
                    break;
                }
            } else {
                if (rs->fetchNext(&m_status, spare.data()) != IStatus::RESULT_OK) {
                    break;
                }
                rows.bytes.insert(rows.bytes.end(), spare.begin(), spare.end());
            }
            ++n;
        }
        rs->close(&m_status);
        meta->release();
        stmt->free(&m_status);
        return n;
    });
}

size_t RawSession::FetchIntoBuffer(const std::string& sql, std::vector<unsigned char>& buffer, size_t limit)
{
    return Guarded("fetch", [&] {
        IStatement* stmt =
            m_attachment->prepare(&m_status, m_transaction, 0, sql.c_str(), 3, IStatement::PREPARE_PREFETCH_METADATA);
        IMessageMetadata* meta = stmt->getOutputMetadata(&m_status);
        const unsigned length = meta->getMessageLength(&m_status);
        // All the space is taken before the cursor opens, so fetching never reallocates. With
        // fewer rows than the limit the buffer keeps its full size, and only the returned count
        // tells how much of it is filled. Unlike in Fetch, a limit of 0 reads nothing.
        buffer.resize(static_cast<size_t>(length) * limit);
        IResultSet* rs = stmt->openCursor(&m_status, m_transaction, nullptr, nullptr, meta, 0);
        size_t n = 0;
        while (n < limit && rs->fetchNext(&m_status, buffer.data() + n * length) == IStatus::RESULT_OK) {
            ++n;
        }
        rs->close(&m_status);
        meta->release();
        stmt->free(&m_status);
        return n;
    });
}

void RawSession::ExecuteForRows(const std::string& sql, const RecordSet& rows, size_t first, size_t count,
                                const std::vector<int>& paramColumns)
{
    Guarded("execute", [&] {
        Parameterised p = Prepare(&m_status, m_attachment, m_transaction, sql, paramColumns.size());
        const std::vector<MessageColumn>& params = p.params;
        // Checked once before the first row, since the layouts stay the same for the whole run and
        // CopyColumn relies on them.
        for (size_t i = 0; i < params.size(); ++i) {
            const MessageColumn& c = rows.columns.at(static_cast<size_t>(paramColumns[i]));
            if (params[i].type != c.type || params[i].length != c.length) {
                throw std::runtime_error("parameter type differs from column " + c.name);
            }
        }
        // One prepared statement and one message serve all rows; each pass overwrites every
        // parameter, so nothing is left from the row before. A statement that matches no row is
        // not noticed here.
        for (size_t r = first; r < first + count; ++r) {
            const unsigned char* row = rows.Row(r);
            for (size_t i = 0; i < params.size(); ++i) {
                CopyColumn(p.message.data(), params[i], row, rows.columns[static_cast<size_t>(paramColumns[i])]);
            }
            p.statement->execute(&m_status, m_transaction, p.in, p.message.data(), nullptr, nullptr);
        }
        p.in->release();
        p.statement->free(&m_status);
    });
}

void RawSession::ExecuteCheckedForRows(const std::string& checkSql, const std::vector<int>& keyColumns,
                                       const RecordSet& read, const std::string& sql, const RecordSet& rows,
                                       size_t first, size_t count, const std::vector<int>& paramColumns)
{
    Guarded("execute checked", [&] {
        IStatement* check = m_attachment->prepare(&m_status, m_transaction, 0, checkSql.c_str(), 3,
                                                  IStatement::PREPARE_PREFETCH_METADATA);
        IMessageMetadata* keyMeta = check->getInputMetadata(&m_status);
        const std::vector<MessageColumn> keys = Describe(&m_status, keyMeta);
        IMessageMetadata* outMeta = check->getOutputMetadata(&m_status);
        const std::vector<MessageColumn> out = Describe(&m_status, outMeta);
        // Output columns are compared with the read ones by position, so the check must select the
        // same columns in the same order as the query that filled the read set.
        if (keys.size() != keyColumns.size() || out.size() != read.columns.size()) {
            throw std::runtime_error("the check's columns differ from the rows': " + checkSql);
        }
        Parameterised p = Prepare(&m_status, m_attachment, m_transaction, sql, paramColumns.size());
        std::vector<unsigned char> keyMessage(keyMeta->getMessageLength(&m_status));
        std::vector<unsigned char> now(outMeta->getMessageLength(&m_status));
        for (size_t r = first; r < first + count; ++r) {
            const unsigned char* was = read.Row(r);
            // The key comes from the row as read, not as edited, because that is the key the
            // server still has.
            for (size_t i = 0; i < keys.size(); ++i) {
                CopyColumn(keyMessage.data(), keys[i], was, read.columns[static_cast<size_t>(keyColumns[i])]);
            }
            // The cursor is opened anew for each row with that row's key, and closed before the
            // write.
            IResultSet* rs = check->openCursor(&m_status, m_transaction, keyMeta, keyMessage.data(), outMeta, 0);
            const bool found = rs->fetchNext(&m_status, now.data()) == IStatus::RESULT_OK;
            rs->close(&m_status);
            // A row that is no longer there counts as changed. Otherwise the loop stops at the
            // first column that differs.
            bool same = found;
            for (size_t i = 0; same && i < out.size(); ++i) {
                const MessageColumn& c = read.columns[i];
                int16_t nullNow = 0;
                int16_t nullWas = 0;
                std::memcpy(&nullNow, now.data() + out[i].nullOffset, sizeof nullNow);
                std::memcpy(&nullWas, was + c.nullOffset, sizeof nullWas);
                // Two nulls are equal whatever bytes lie beneath them, and a null against a value
                // differs. For two values the raw bytes decide: 5 read earlier and 6 now stops the
                // run.
                same = nullNow == nullWas &&
                    (nullNow != 0 || std::memcmp(now.data() + out[i].offset, was + c.offset, c.length) == 0);
            }
            if (!same) {
                // Rows written earlier in this run stay in the open transaction, so the caller
                // must not commit after this error if the batch is to be all or nothing.
                throw std::runtime_error("a row changed on the server since it was read");
            }
            // The comparison used the rows as read; the values written come from the edited set at
            // the same row number.
            const unsigned char* row = rows.Row(r);
            for (size_t i = 0; i < p.params.size(); ++i) {
                CopyColumn(p.message.data(), p.params[i], row, rows.columns[static_cast<size_t>(paramColumns[i])]);
            }
            p.statement->execute(&m_status, m_transaction, p.in, p.message.data(), nullptr, nullptr);
        }
        p.in->release();
        p.statement->free(&m_status);
        outMeta->release();
        keyMeta->release();
        check->free(&m_status);
    });
}

void RawSession::ExecuteCasForRows(const std::string& sql, const std::vector<ParamFrom>& from, size_t first,
                                   size_t count)
{
    Guarded("execute compare-and-set", [&] {
        Parameterised p = Prepare(&m_status, m_attachment, m_transaction, sql, from.size());
        CheckTypes(p.params, from);
        IMessageMetadata* out = p.statement->getOutputMetadata(&m_status);
        // The statement must end in a one-column "returning", because the null flag of that single
        // column is the only sign of whether a row was touched.
        if (out->getCount(&m_status) != 1) {
            throw std::runtime_error("a compare-and-set returns one column: " + sql);
        }
        const unsigned nullAt = out->getNullOffset(&m_status, 0);
        std::vector<unsigned char> answer(out->getMessageLength(&m_status));
        for (size_t r = first; r < first + count; ++r) {
            FillFrom(p.message.data(), p.params.data(), from, r);
            // Test and write are one statement, so no other change can slip in between, and each
            // row costs one call instead of a read followed by a write.
            p.statement->execute(&m_status, m_transaction, p.in, p.message.data(), out, answer.data());
            int16_t none = 0;
            std::memcpy(&none, answer.data() + nullAt, sizeof none);
            // No matching row leaves the returned column null. The column returned must therefore
            // never be null in a row that does match; the key meets this, since it is compared
            // with "=". The number in the message counts from 0 within the record set.
            if (none) {
                throw std::runtime_error("row " + std::to_string(r) + " changed on the server since it was read");
            }
        }
        out->release();
        p.in->release();
        p.statement->free(&m_status);
    });
}

void RawSession::ExecuteBlockForRows(const std::string& sql, const std::vector<ParamFrom>& from, size_t first,
                                     size_t count, bool checked)
{
    Guarded("execute block", [&] {
        size_t perBlock = kBlockRows;
        // Halves the block until its text is below 64 KiB. If 200 rows gave 80,000 bytes, 100 rows
        // with about 40,000 would be used. A single row is sent however long its text is.
        while (perBlock > 1 && BlockText(sql, from, perBlock, checked).size() >= 64 * 1024) {
            perBlock /= 2;
        }
        IStatement* block = nullptr;
        IMessageMetadata* in = nullptr;
        std::vector<MessageColumn> params;
        std::vector<unsigned char> message;
        // Zero can never equal a row count in the loop, so the first pass always prepares.
        size_t prepared = 0;
        // Does nothing when no block is prepared, so it can be called before the first block and
        // also at the end when count is 0.
        auto release = [&] {
            if (block) {
                in->release();
                block->free(&m_status);
                block = nullptr;
            }
        };
        for (size_t start = first; start < first + count;) {
            // For 250 rows at 100 to a block this gives 100, 100 and 50, so two texts are prepared
            // and three blocks run.
            const size_t rows = std::min(perBlock, first + count - start);
            if (rows != prepared) {
                // full blocks share one prepared text; the short last one has its own
                release();
                block = m_attachment->prepare(&m_status, m_transaction, 0, BlockText(sql, from, rows, checked).c_str(),
                                              3, IStatement::PREPARE_PREFETCH_METADATA);
                in = block->getInputMetadata(&m_status);
                params = Describe(&m_status, in);
                // Repeated for each new text, since offsets and the number of parameters change
                // with the number of rows.
                CheckTypes(params, from);
                message.assign(in->getMessageLength(&m_status), 0);
                prepared = rows;
            }
            for (size_t r = 0; r < rows; ++r) {
                // The parameters of row r begin at r times the entries per row, the same numbering
                // BlockText uses: with 5 entries, row 2 of the block fills p10 to p14.
                FillFrom(message.data(), params.data() + r * from.size(), from, start + r);
            }
            // The rows of a block go to the engine in a single call. When checked, one row that
            // was not found fails the whole block, and the row number in the error counts within
            // this block, not within the record set.
            block->execute(&m_status, m_transaction, in, message.data(), nullptr, nullptr);
            start += rows;
        }
        release();
    });
}

} // namespace bench
