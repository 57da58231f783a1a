#include "platform/db/ConflictCheck.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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
            fb::CopySlot(m_out.At(i), m_buf.data(), m_d.layout.At(static_cast<std::size_t>(m_target[i])), row);
        }
    }
    m_d.blobCache.clear();
    return true;
}

// ---- ConflictCheck

ConflictCheck::ConflictCheck(TIBCustomDataSet& ds, TIBCustomDataSet::Impl& d, Firebird::IAttachment* att,
                             Firebird::ITransaction* tra, std::size_t batchRows)
    : m_ds(ds), m_d(d), m_att(att), m_tra(tra)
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

    if (plan.batchKey.empty() || batchRows < 2 || !KeyOutput(m_one, plan.batchKey)) {
        return;
    }
    m_batchSelect = plan.batchSelect;
    m_batchKey = plan.batchKey;
    m_batchRows = batchRows;
}

ConflictCheck::~ConflictCheck() = default;

bool ConflictCheck::KeyOutput(Reader& r, const std::vector<std::pair<QString, int>>& key) const
{
    // The key's columns must come back with the rows, so that each row read finds its own.
    r.keyOutput.clear();
    for (const auto& [column, field] : key) {
        const auto at = std::find(r.target.begin(), r.target.end(), field);
        const fb::Column& c = m_d.layout.At(static_cast<std::size_t>(field));
        if (at == r.target.end() || c.type == SQL_BLOB || c.type == SQL_ARRAY) {
            return false;
        }
        r.keyOutput.push_back(static_cast<int>(at - r.target.begin()));
    }
    return true;
}

ConflictCheck::Reader& ConflictCheck::Batch(std::size_t rows)
{
    auto& slot = m_batches[rows];
    if (slot) {
        return *slot;
    }
    auto r = std::make_unique<Reader>();
    QStringList terms;
    QStringList key;
    for (const auto& [column, field] : m_batchKey) {
        key << column + QStringLiteral(" = ?");
    }
    const QString term = QStringLiteral("(") + key.join(QStringLiteral(" and ")) + QStringLiteral(")");
    std::vector<fb::Column> params;
    for (std::size_t i = 0; i < rows; ++i) {
        terms << term;
        for (const auto& [column, field] : m_batchKey) {
            params.push_back(m_d.layout.At(static_cast<std::size_t>(field)));
        }
    }
    const std::string text = TIBCustomDataSet::WireText(m_batchSelect + terms.join(QStringLiteral(" or ")));
    r->stmt = fb::Statement::Prepare(m_att, m_tra, text);
    r->inMeta = fb::BuildMetadata(params, "ApplyUpdates (check)");
    r->in = fb::MessageLayout::FromMetadata(r->inMeta.get());
    r->inBuf.assign(r->in.Length(), 0);
    CoercedOutput(m_ds, m_d.layout, r->stmt, r->outMeta, r->out, r->target, "ApplyUpdates (check)");
    if (!KeyOutput(*r, m_batchKey)) {
        throw UsageError(m_ds.Name().toStdString() + ": the rows read back do not carry their key");
    }
    r->buf.assign(r->out.Length(), 0);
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

    // One statement for the whole batch; a short batch repeats its last row (one row read once).
    Reader& r = Batch(n <= m_batchRows / 2 ? n : m_batchRows);
    const std::size_t keys = m_batchKey.size();
    std::unordered_map<std::string, std::size_t> wanted;
    for (std::size_t i = 0; i < r.rows; ++i) {
        const std::uint8_t* asRead = m_d.AsRead(m_d.order[pos[first + std::min(i, n - 1)]]);
        std::string key;
        for (std::size_t k = 0; k < keys; ++k) {
            const fb::Column& c = m_d.layout.At(static_cast<std::size_t>(m_batchKey[k].second));
            fb::CopySlot(c, asRead, r.in.At(i * keys + k), r.inBuf.data());
            if (i < n) {
                key += KeyOf(c, asRead);
            }
        }
        if (i < n) {
            wanted[key] = i;
        }
    }
    fb::Cursor cursor = r.stmt.OpenCursor(m_tra, r.inMeta.get(), r.inBuf.data(), r.outMeta.get());
    std::vector<bool> seen(n, false);
    while (cursor.Fetch(r.buf.data())) {
        std::string key;
        for (int o : r.keyOutput) {
            key += KeyOf(r.out.At(static_cast<std::size_t>(o)), r.buf.data());
        }
        const auto it = wanted.find(key);
        if (it == wanted.end()) {
            continue; // the key compares equal on the server but is stored otherwise: changed
        }
        const std::size_t i = it->second;
        out[i] = seen[i] ? Verdict::Ambiguous : Compare(r, m_d.AsRead(m_d.order[pos[first + i]]));
        seen[i] = true;
    }
}

std::string ConflictCheck::KeyOf(const fb::Column& c, const std::uint8_t* msg) const
{
    if (fb::IsNull(c, msg)) {
        return std::string(1, '\0');
    }
    std::string key(1, '\1');
    if (c.type == SQL_VARYING || c.type == SQL_TEXT) {
        const std::string_view text = fb::GetText(c, msg);
        key += std::to_string(text.size());
        key += ':';
        key.append(text);
    } else {
        key.append(reinterpret_cast<const char*>(msg + c.offset), c.SlotBytes());
    }
    return key;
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
