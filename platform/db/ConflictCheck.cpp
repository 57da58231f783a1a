#include "platform/db/ConflictCheck.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "platform/db/PassCheck.h"
#include "platform/db/TIBDatabase.h"
#include "platform/db/TableMetadata.h"

namespace {

// The output of a statement, read in the slot types of the dataset's own fields (matched by
// name), so that its values compare with, and copy into, the rows as they are.
void CoercedOutput(TIBCustomDataSet& ds, const fb::MessageLayout& rows, const fb::Statement& s,
                   fb::Ptr<Firebird::IMessageMetadata>& outMeta, fb::MessageLayout& out, std::vector<int>& target,
                   const char* op)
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

// Text as the server compares it: trailing blanks do not count (CHAR pads with them).
std::string_view Unpadded(const fb::Column& c, std::string_view bytes)
{
    constexpr unsigned kOctets = 1;
    if (c.charSet != kOctets) {
        while (!bytes.empty() && bytes.back() == ' ') {
            bytes.remove_suffix(1);
        }
    }
    return bytes;
}

} // namespace

// ---- RowReader

RowReader::RowReader(TIBCustomDataSet& ds, TIBCustomDataSet::Impl& d)
    : m_d(d), m_att(ds.AttachmentHandle()), m_tra(ds.TransactionHandle())
{
    const TIBCustomDataSet::RowStatement stmt = ds.RefreshStatement();
    if (stmt.text.isEmpty()) {
        return;
    }
    fb::Statement s = fb::Statement::Prepare(m_att, m_tra, TIBCustomDataSet::WireText(stmt.text));
    m_binder = std::make_unique<TIBCustomDataSet::Impl::Binder>(d, stmt.params, "Refresh");
    CoercedOutput(ds, d.layout, s, m_outMeta, m_out, m_target, "Refresh");
    m_buf.assign(m_out.Length(), 0);
    m_stmt = std::move(s);
}

bool RowReader::Read(std::uint32_t rec)
{
    std::uint8_t* row = m_d.read->At(rec);
    m_binder->Fill(row, row, m_att, m_tra);
    fb::Cursor cursor = m_stmt.OpenCursor(m_tra, m_binder->Metadata(), m_binder->Buffer(), m_outMeta.get());
    if (!cursor.Fetch(m_buf.data())) {
        return false;
    }
    for (std::size_t i = 0; i < m_out.Count(); ++i) {
        if (m_target[i] >= 0) {
            const fb::Column& to = m_d.layout.At(static_cast<std::size_t>(m_target[i]));
            fb::CopySlot(m_out.At(i), m_buf.data(), to, row);
            m_d.SlotRead(to, row);
        }
    }
    m_d.blobCache.clear();
    return true;
}

// ---- ConflictCheck

ConflictCheck::ConflictCheck(TIBCustomDataSet& ds, TIBCustomDataSet::Impl& d, Firebird::IAttachment* att,
                             Firebird::ITransaction* tra, std::size_t batchRows)
    : m_d(d), m_att(att), m_tra(tra)
{
    const TIBCustomDataSet::RowCheck plan = ds.CheckStatement();
    if (plan.one.text.isEmpty()) {
        return;
    }
    for (const TIBCustomDataSet::ParamBinding& p : plan.one.params) {
        if (!p.asRead) {
            throw UsageError(ds.Name().toStdString() + ": a row is checked by its values as read only");
        }
    }
    m_one.stmt = fb::Statement::Prepare(att, tra, TIBCustomDataSet::WireText(plan.one.text));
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
    // The terms of one row: its key by equality, then every other column the check reads, all
    // compared by the server with the values as read (NULL matching NULL). The columns are named
    // by the table's own names for them.
    const fb::MessageLayout given = fb::MessageLayout::FromMetadata(m_one.stmt.OutputMetadata());
    const QString table = plan.batchTable;
    std::vector<int> keyFields;
    for (const auto& [column, field] : plan.batchKey) {
        m_batchTerms.push_back({column + QStringLiteral(" = ?"), field});
        keyFields.push_back(field);
    }
    for (std::size_t i = 0; i < given.Count(); ++i) {
        const int field = m_one.target[i];
        if (field < 0 || std::find(keyFields.begin(), keyFields.end(), field) != keyFields.end()) {
            continue;
        }
        const fb::Column& c = given.At(i);
        const fb::Column& slot = d.layout.At(static_cast<std::size_t>(field));
        if (c.field.isEmpty() || TableMetadata::Quote(c.relation) != table || slot.type == SQL_BLOB ||
            slot.type == SQL_ARRAY) {
            // an expression, another table's column, or one the server cannot compare with a
            // value sent to it: one row at a time
            m_batchTerms.clear();
            return;
        }
        m_batchTerms.push_back({TableMetadata::Quote(c.field) + QStringLiteral(" is not distinct from ?"), field});
    }
    m_batchTable = table;
    m_batchRows = batchRows;
}

ConflictCheck::~ConflictCheck() = default;

ConflictCheck::Counter& ConflictCheck::Batch(std::size_t rows)
{
    auto& slot = m_batches[rows];
    if (slot) {
        return *slot;
    }
    auto r = std::make_unique<Counter>();
    QStringList row;
    for (const auto& [term, field] : m_batchTerms) {
        row << term;
    }
    const QString one = QStringLiteral("(") + row.join(QStringLiteral(" and ")) + QStringLiteral(")");
    QStringList rowsTerms;
    std::vector<fb::Column> params;
    for (std::size_t i = 0; i < rows; ++i) {
        rowsTerms << one;
        for (const auto& [term, field] : m_batchTerms) {
            params.push_back(m_d.layout.At(static_cast<std::size_t>(field)));
        }
    }
    const std::string text = TIBCustomDataSet::WireText(QStringLiteral("select count(*) from ") + m_batchTable +
                                                        QStringLiteral(" where ") + rowsTerms.join(QStringLiteral(" or ")));
    r->stmt = fb::Statement::Prepare(m_att, m_tra, text);
    r->inMeta = fb::BuildMetadata(params, "ApplyUpdates (check)");
    r->in = fb::MessageLayout::FromMetadata(r->inMeta.get());
    r->inBuf.assign(r->in.Length(), 0);
    r->out = fb::MessageLayout::FromMetadata(r->stmt.OutputMetadata());
    r->outBuf.assign(r->out.Length(), 0);
    r->rows = rows;
    slot = std::move(r);
    return *slot;
}

void ConflictCheck::Check(const std::vector<std::uint32_t>& pos, std::size_t first, std::size_t n,
                          std::vector<Verdict>& out)
{
    out.assign(n, Verdict::Gone);
    if (n == 0) {
        return;
    }
    if (m_batchRows < 2 || n == 1) {
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint8_t* asRead = m_d.AsRead(m_d.order[pos[first + i]]);
            m_oneBinder->Fill(asRead, asRead, m_att, m_tra);
            fb::Cursor cursor =
                m_one.stmt.OpenCursor(m_tra, m_oneBinder->Metadata(), m_oneBinder->Buffer(), m_one.outMeta.get());
            // Rows equal in every column are one to the user, and writing either is the same;
            // a match that differs from the row as read (in a memo, say) could be written instead.
            std::size_t same = 0;
            std::size_t other = 0;
            while (cursor.Fetch(m_one.buf.data())) {
                ++(Compare(m_one, asRead) == Verdict::Same ? same : other);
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
        return;
    }

    // One statement counts the rows of the batch the server still holds as read; a short batch
    // repeats its last row (a row is counted once), so that one statement serves every batch.
    // Only when some row is missing from the count are the rows of the batch read one at a time,
    // to know which.
    Counter& r = Batch(m_batchRows);
    const std::size_t terms = m_batchTerms.size();
    for (std::size_t i = 0; i < r.rows; ++i) {
        const std::uint8_t* asRead = m_d.AsRead(m_d.order[pos[first + std::min(i, n - 1)]]);
        for (std::size_t t = 0; t < terms; ++t) {
            const fb::Column& c = m_d.layout.At(static_cast<std::size_t>(m_batchTerms[t].second));
            fb::CopySlot(c, asRead, r.in.At(i * terms + t), r.inBuf.data());
        }
    }
    r.stmt.Execute(m_tra, r.inMeta.get(), r.inBuf.data(), r.stmt.OutputMetadata(), r.outBuf.data());
    if (fb::GetInt(r.out.At(0), r.outBuf.data()) == static_cast<std::int64_t>(n)) {
        out.assign(n, Verdict::Same);
        return;
    }
    const std::size_t saved = m_batchRows;
    m_batchRows = 1;
    try {
        Check(pos, first, n, out);
    } catch (...) {
        m_batchRows = saved;
        throw;
    }
    m_batchRows = saved;
}

ConflictCheck::Verdict ConflictCheck::Compare(const Reader& r, const std::uint8_t* asRead) const
{
    for (std::size_t i = 0; i < r.out.Count(); ++i) {
        if (r.target[i] < 0) {
            continue;
        }
        const fb::Column& now = r.out.At(i);
        const fb::Column& then = m_d.layout.At(static_cast<std::size_t>(r.target[i]));
        const bool nowNull = fb::IsNull(now, r.buf.data());
        if (nowNull != fb::IsNull(then, asRead)) {
            return Verdict::Changed;
        }
        if (nowNull) {
            continue;
        }
        const std::uint8_t* a = r.buf.data() + now.offset;
        const std::uint8_t* b = asRead + then.offset;
        bool same = false;
        switch (now.type) {
        case SQL_TEXT:
        case SQL_VARYING:
            same = Unpadded(now, fb::GetText(now, r.buf.data())) == Unpadded(then, fb::GetText(then, asRead));
            break;
        case SQL_FLOAT:
        case SQL_DOUBLE:
        case SQL_D_FLOAT: {
            const double x = fb::GetDouble(now, r.buf.data());
            const double y = fb::GetDouble(then, asRead);
            same = x == y || (std::isnan(x) && std::isnan(y));
            break;
        }
        case SQL_BLOB: {
            ISC_QUAD x;
            ISC_QUAD y;
            std::memcpy(&x, a, sizeof x);
            std::memcpy(&y, b, sizeof y);
            if (const QString* mine = m_d.EditedMemo(then, asRead)) {
                // a memo this client wrote, kept as its text: the server must hold that text
                try {
                    same = BlobBytes(x) == fb::EncodeText(then, *mine);
                } catch (const DatabaseError&) {
                }
                break;
            }
            // the same id is the same blob; another id may still hold the same contents
            same = std::memcmp(&x, &y, sizeof x) == 0;
            if (!same) {
                try {
                    same = BlobBytes(x) == BlobBytes(y);
                } catch (const DatabaseError&) {
                    // the blob as read is no longer there: the row has changed
                }
            }
            break;
        }
        default:
            same = now.length == then.length && std::memcmp(a, b, now.SlotBytes()) == 0;
            break;
        }
        if (!same) {
            return Verdict::Changed;
        }
    }
    return Verdict::Same;
}

std::string ConflictCheck::BlobBytes(const ISC_QUAD& id) const
{
    return fb::ReadBlob(m_att, m_tra, id, "ApplyUpdates (check)");
}
