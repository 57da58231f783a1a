#include "platform/db/write/ConflictCheck.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "platform/db/write/PassCheck.h"
#include "platform/db/sql/SqlLexer.h"
#include "platform/db/connection/TIBDatabase.h"
#include "platform/db/write/TableMetadata.h"

namespace {

// The output of a statement, read in the slot types of the dataset's own fields (matched by
// name), so that its values compare with, and copy into, the rows as they are.
void CoercedOutput(const TIBCustomDataSet& ds, const fb::MessageLayout& rows, const fb::Statement& s,
                   fb::Metadata& outMeta, fb::MessageLayout& out, std::vector<int>& target, const char* op)
{
    const fb::MessageLayout given =
        s.OutputMetadata() ? fb::MessageLayout::FromMetadata(s.OutputMetadata()) : fb::MessageLayout();
    std::vector<fb::Column> types(given.Count());
    target.assign(given.Count(), -1);
    for (std::size_t i = 0; i < given.Count(); ++i) {
        if (TField* f = ds.FindField(given.At(i).name)) {
            target[i] = f->Index();
            types[i] = rows.At(static_cast<std::size_t>(f->Index()));
        }
    }
    if (!s.OutputMetadata()) {
        throw UsageError(ds.Name().toStdString() + ": the statement that reads a row back returns no columns");
    }
    outMeta = fb::CoerceMetadata(s.OutputMetadata(), types, op);
    out = fb::MessageLayout::FromMetadata(outMeta.get());
}

// CHAR as stored: the blanks that pad it to its length are no part of the value. A VARCHAR keeps
// its trailing blanks, and a write of the row as read would take them away.
std::string_view Unpadded(const fb::Column& c, std::string_view bytes)
{
    constexpr unsigned kOctets = 1;
    if (c.type == fb::ColumnType::Char && c.charSet != kOctets) {
        while (!bytes.empty() && bytes.back() == ' ') {
            bytes.remove_suffix(1);
        }
    }
    return bytes;
}

// The select that reads a row back, made to lock the rows it reads (nothing else is changed in
// it); one that locks them already stays as it is. The lock goes on a line of its own, after any
// comment the text ends with, and a closing semicolon is dropped.
QString Locking(const QString& select)
{
    const std::vector<sql::Token> tokens = sql::Tokenize(select);
    std::vector<const sql::Token*> significant;
    for (const sql::Token& t : tokens) {
        if (t.Significant()) {
            significant.push_back(&t);
        }
    }
    qsizetype end = select.size();
    while (!significant.empty() && significant.back()->kind == sql::Token::Kind::Punct &&
           significant.back()->Text(select) == u";") {
        end = significant.back()->begin;
        significant.pop_back();
    }
    const auto word = [&](std::size_t fromEnd, QLatin1StringView w) {
        return significant.size() > fromEnd &&
            significant[significant.size() - 1 - fromEnd]->kind == sql::Token::Kind::Word &&
            significant[significant.size() - 1 - fromEnd]->Text(select).compare(w, Qt::CaseInsensitive) == 0;
    };
    if (word(0, QLatin1StringView("LOCK")) && word(1, QLatin1StringView("WITH"))) {
        return select.left(end);
    }
    return select.left(end) + QStringLiteral("\nwith lock");
}

} // namespace

// ---- RowReader

RowReader::RowReader(const TIBCustomDataSet& ds, TIBCustomDataSet::Impl& d,
                     const TIBCustomDataSet::Impl::RowStatement& stmt, fb::Attachment& att, fb::Transaction& tra)
    : m_d(d), m_att(att), m_tra(tra)
{
    if (stmt.text.isEmpty()) {
        return;
    }
    fb::Statement s = fb::Statement::Prepare(m_att, m_tra, TIBCustomDataSet::Impl::WireText(stmt.text));
    m_binder = std::make_unique<TIBCustomDataSet::Impl::Binder>(d, stmt.params, "Refresh");
    CoercedOutput(ds, d.layout, s, m_outMeta, m_out, m_target, "Refresh");
    m_buf.assign(m_out.Length(), 0);
    m_stmt = std::move(s);
}

bool RowReader::Read(std::uint8_t* row)
{
    m_binder->Fill(row, row, m_att, m_tra);
    fb::Cursor cursor = m_stmt.OpenCursor(m_tra, m_binder->Metadata().get(), m_binder->Buffer(), m_outMeta.get());
    if (!cursor.Fetch(m_buf.data())) {
        return false;
    }
    Take(row);
    m_d.blobCache.clear();
    return true;
}

std::size_t RowReader::ReadInto(const std::uint8_t* by, std::uint8_t* into)
{
    m_binder->Fill(by, by, m_att, m_tra);
    fb::Cursor cursor = m_stmt.OpenCursor(m_tra, m_binder->Metadata().get(), m_binder->Buffer(), m_outMeta.get());
    if (!cursor.Fetch(m_buf.data())) {
        return 0;
    }
    m_first.assign(m_buf.begin(), m_buf.end());
    if (cursor.Fetch(m_buf.data())) {
        return 2; // which of them was written cannot be told
    }
    m_buf.swap(m_first);
    Take(into);
    return 1;
}

void RowReader::Take(std::uint8_t* row)
{
    for (std::size_t i = 0; i < m_out.Count(); ++i) {
        if (m_target[i] >= 0) {
            const fb::Column& to = m_d.layout.At(static_cast<std::size_t>(m_target[i]));
            fb::CopySlot(m_out.At(i), m_buf.data(), to, row);
            m_d.SlotRead(to, row);
        }
    }
}

// ---- ConflictCheck

ConflictCheck::ConflictCheck(const TIBCustomDataSet& ds, TIBCustomDataSet::Impl& d, fb::Attachment& att,
                             fb::Transaction& tra, const TIBCustomDataSet::Impl::RowCheck& plan, std::size_t batchRows)
    : m_d(d), m_att(att), m_tra(tra)
{
    if (plan.one.text.isEmpty()) {
        return;
    }
    for (const TIBCustomDataSet::Impl::ParamBinding& p : plan.one.params) {
        if (!p.asRead) {
            throw UsageError(ds.Name().toStdString() + ": a row is checked by its values as read only");
        }
    }
    m_one.stmt = fb::Statement::Prepare(att, tra, TIBCustomDataSet::Impl::WireText(Locking(plan.one.text)));
    m_oneBinder = std::make_unique<TIBCustomDataSet::Impl::Binder>(d, plan.one.params, "ApplyUpdates (check)");
    CoercedOutput(ds, d.layout, m_one.stmt, m_one.outMeta, m_one.out, m_one.target, "ApplyUpdates (check)");
    m_one.buf.assign(m_one.out.Length(), 0);

    if (plan.batchKey.empty() || batchRows < 2) {
        return;
    }
    if (!plan.uniqueTable.isEmpty() &&
        !PassCheck::CoversUniqueKey(ds.Database()->Attachment(), tra, plan.uniqueTable,
                                    std::set<QString>(plan.uniqueColumns.begin(), plan.uniqueColumns.end()))) {
        return;
    }
    // A batch reads its rows by their keys, and then every other column the check reads, by the
    // table's own names for them; the client compares them, as stored.
    const fb::MessageLayout given = fb::MessageLayout::FromMetadata(m_one.stmt.OutputMetadata());
    const QString table = plan.batchTable;
    std::vector<int> keyFields;
    for (const auto& [column, field] : plan.batchKey) {
        m_batchKey.push_back({column, field});
        keyFields.push_back(field);
    }
    for (std::size_t i = 0; i < given.Count(); ++i) {
        const int field = m_one.target[i];
        if (field < 0 || std::find(keyFields.begin(), keyFields.end(), field) != keyFields.end()) {
            continue;
        }
        const fb::Column& c = given.At(i);
        const fb::Column& slot = d.layout.At(static_cast<std::size_t>(field));
        if (c.field.isEmpty() || TableMetadata::Quote(c.relation) != table || slot.type == fb::ColumnType::Blob ||
            slot.type == fb::ColumnType::Array) {
            // an expression, another table's column, or a blob read by a call of its own: one
            // row at a time
            m_batchKey.clear();
            m_batchColumns.clear();
            return;
        }
        m_batchColumns.push_back({TableMetadata::Quote(c.field), field});
    }
    m_batchTable = table;
    m_batchRows = batchRows;
    m_remote = !ds.Database()->IsLocal();
}

ConflictCheck::~ConflictCheck() = default;

ConflictCheck::Batch& ConflictCheck::MakeBatch(std::size_t rows)
{
    auto& slot = m_batches[rows];
    if (slot) {
        return *slot;
    }
    auto b = std::make_unique<Batch>();
    QStringList columns;
    std::vector<fb::Column> types;
    for (const auto& [column, field] : m_batchKey) {
        columns << column;
        types.push_back(m_d.layout.At(static_cast<std::size_t>(field)));
        b->read.target.push_back(field);
    }
    for (const auto& [column, field] : m_batchColumns) {
        columns << column;
        types.push_back(m_d.layout.At(static_cast<std::size_t>(field)));
        b->read.target.push_back(field);
    }
    QStringList rowsTerms;
    std::vector<fb::Column> params;
    for (std::size_t i = 0; i < rows; ++i) {
        QStringList terms;
        for (const auto& [column, field] : m_batchKey) {
            terms << column + QStringLiteral(" = ") +
                    (m_remote ? QStringLiteral(":P") + QString::number(params.size()) : QStringLiteral("?"));
            params.push_back(m_d.layout.At(static_cast<std::size_t>(field)));
        }
        rowsTerms << QStringLiteral("(") + terms.join(QStringLiteral(" and ")) + QStringLiteral(")");
    }
    const QString select = QStringLiteral("select ") + columns.join(QStringLiteral(", ")) + QStringLiteral(" from ") +
        m_batchTable + QStringLiteral(" where ") + rowsTerms.join(QStringLiteral(" or ")) +
        QStringLiteral(" with lock");
    QString text = select;
    if (m_remote) {
        // Over a network the client fetches the rows of a locking select one round trip at a
        // time; the rows of a block come many to a packet. Its parameters and columns take the
        // types of the table's own columns.
        QStringList in;
        for (std::size_t i = 0; i < params.size(); ++i) {
            in << QStringLiteral("P%1 type of column %2.%3 = ?")
                      .arg(i)
                      .arg(m_batchTable, m_batchKey[i % m_batchKey.size()].first);
        }
        QStringList out;
        QStringList into;
        for (qsizetype i = 0; i < columns.size(); ++i) {
            out << QStringLiteral("O%1 type of column %2.%3").arg(i).arg(m_batchTable, columns[i]);
            into << QStringLiteral(":O%1").arg(i);
        }
        text = QStringLiteral("execute block (") + in.join(QStringLiteral(", ")) + QStringLiteral(") returns (") +
            out.join(QStringLiteral(", ")) + QStringLiteral(") as begin for ") + select + QStringLiteral(" into ") +
            into.join(QStringLiteral(", ")) + QStringLiteral(" do suspend; end");
    }
    b->read.stmt = fb::Statement::Prepare(m_att, m_tra, TIBCustomDataSet::Impl::WireText(text));
    b->read.outMeta = fb::CoerceMetadata(b->read.stmt.OutputMetadata(), types, "ApplyUpdates (check)");
    b->read.out = fb::MessageLayout::FromMetadata(b->read.outMeta.get());
    b->inMeta = fb::BuildMetadata(params, "ApplyUpdates (check)");
    b->in = fb::MessageLayout::FromMetadata(b->inMeta.get());
    b->inBuf.assign(b->in.Length(), 0);
    b->rows = rows;
    slot = std::move(b);
    return *slot;
}

bool ConflictCheck::BatchSame(const std::vector<std::uint32_t>& pos, std::size_t first, std::size_t n)
{
    // A short batch repeats its last row (the server gives a row once), so that one statement
    // serves every batch.
    Batch& b = MakeBatch(m_batchRows);
    const std::size_t keys = m_batchKey.size();
    for (std::size_t i = 0; i < b.rows; ++i) {
        const std::uint8_t* asRead = m_d.rows.AsRead(m_d.rows.At(pos[first + std::min(i, n - 1)]));
        for (std::size_t k = 0; k < keys; ++k) {
            const fb::Column& c = m_d.layout.At(static_cast<std::size_t>(m_batchKey[k].second));
            fb::CopySlot(c, asRead, b.in.At(i * keys + k), b.inBuf.data());
        }
    }
    b.same.assign(n, false);
    std::size_t same = 0;
    std::size_t next = 0; // rows mostly come back in the order asked
    const auto take = [&](const std::uint8_t* row) {
        for (std::size_t tried = 0; tried < n; ++tried, next = (next + 1) % n) {
            const std::uint8_t* asRead = m_d.rows.AsRead(m_d.rows.At(pos[first + next]));
            bool keyMatches = true;
            for (std::size_t k = 0; k < keys && keyMatches; ++k) {
                keyMatches =
                    SameValue(b.read.out.At(k), row, m_d.layout.At(static_cast<std::size_t>(b.read.target[k])), asRead);
            }
            if (!keyMatches) {
                continue;
            }
            if (!b.same[next] && Compare(b.read, row, asRead) == Verdict::Same) {
                b.same[next] = true;
                ++same;
            }
            next = (next + 1) % n;
            return;
        }
    };
    fb::Cursor cursor = b.read.stmt.OpenCursor(m_tra, b.inMeta.get(), b.inBuf.data(), b.read.outMeta.get());
    const std::size_t length = b.read.out.Length();
    while (cursor.Fetch(b.rows + 1, length, take) == b.rows + 1) {}
    return same == n;
}

void ConflictCheck::Check(const std::vector<std::uint32_t>& pos, std::size_t first, std::size_t n,
                          std::vector<Verdict>& out)
{
    out.assign(n, Verdict::Gone);
    if (n == 0) {
        return;
    }
    // Only when some row of a batch is missing or differs are its rows read one at a time, to
    // know which; a batch that fails on a row another client holds is read so too, to name it.
    if (m_batchRows >= 2 && n > 1) {
        try {
            if (BatchSame(pos, first, n)) {
                out.assign(n, Verdict::Same);
                return;
            }
        } catch (const DatabaseError& e) {
            if (e.SqlState() != "40001") {
                m_failedRow = first;
                throw;
            }
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        m_failedRow = first + i;
        const std::uint8_t* asRead = m_d.rows.AsRead(m_d.rows.At(pos[first + i]));
        m_oneBinder->Fill(asRead, asRead, m_att, m_tra);
        fb::Cursor cursor =
            m_one.stmt.OpenCursor(m_tra, m_oneBinder->Metadata().get(), m_oneBinder->Buffer(), m_one.outMeta.get());
        // Rows equal in every column are one to the user, and writing either is the same;
        // a match that differs from the row as read (in a memo, say) could be written instead.
        std::size_t same = 0;
        std::size_t other = 0;
        while (cursor.Fetch(m_one.buf.data())) {
            ++(Compare(m_one, m_one.buf.data(), asRead) == Verdict::Same ? same : other);
        }
        if (same + other == 0) {
            out[i] = Verdict::Gone;
        } else if (other == 0) {
            out[i] = Verdict::Same;
        } else if (same == 0 && other == 1) {
            out[i] = Verdict::Changed;
        } else {
            out[i] = Verdict::Ambiguous;
        }
    }
}

ConflictCheck::Verdict ConflictCheck::Compare(const Reader& r, const std::uint8_t* now,
                                              const std::uint8_t* asRead) const
{
    for (std::size_t i = 0; i < r.out.Count(); ++i) {
        if (r.target[i] >= 0 &&
            !SameValue(r.out.At(i), now, m_d.layout.At(static_cast<std::size_t>(r.target[i])), asRead)) {
            return Verdict::Changed;
        }
    }
    return Verdict::Same;
}

bool ConflictCheck::SameValue(const fb::Column& now, const std::uint8_t* nowMsg, const fb::Column& then,
                              const std::uint8_t* asRead) const
{
    const bool nowNull = fb::IsNull(now, nowMsg);
    if (nowNull != fb::IsNull(then, asRead)) {
        return false;
    }
    if (nowNull) {
        return true;
    }
    const std::uint8_t* a = nowMsg + now.offset;
    const std::uint8_t* b = asRead + then.offset;
    switch (now.type) {
    case fb::ColumnType::Char:
    case fb::ColumnType::VarChar:
        return Unpadded(now, fb::GetText(now, nowMsg)) == Unpadded(then, fb::GetText(then, asRead));
    case fb::ColumnType::Float:
    case fb::ColumnType::Double:
    case fb::ColumnType::DFloat: {
        const double x = fb::GetDouble(now, nowMsg);
        const double y = fb::GetDouble(then, asRead);
        return x == y || (std::isnan(x) && std::isnan(y));
    }
    case fb::ColumnType::Blob: {
        fb::BlobId x;
        fb::BlobId y;
        std::memcpy(&x, a, sizeof x);
        std::memcpy(&y, b, sizeof y);
        if (const QString* mine = m_d.EditedMemo(then, asRead)) {
            // a memo this client wrote, kept as its text: the server must hold that text
            try {
                return BlobBytes(x) == fb::EncodeText(then, *mine);
            } catch (const DatabaseError&) {
                return false;
            }
        }
        // the same id is the same blob; another id may still hold the same contents
        if (std::memcmp(&x, &y, sizeof x) == 0) {
            return true;
        }
        try {
            return BlobBytes(x) == BlobBytes(y);
        } catch (const DatabaseError&) {
            return false; // the blob as read is no longer there: the row has changed
        }
    }
    default:
        return now.length == then.length && std::memcmp(a, b, now.SlotBytes()) == 0;
    }
}

std::string ConflictCheck::BlobBytes(const fb::BlobId& id) const
{
    return fb::ReadBlob(m_att, m_tra, id, "ApplyUpdates (check)");
}
