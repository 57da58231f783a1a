/*
 * Asks Firebird's system tables about one table and turns the answers into plain strings. Load
 * runs two fixed queries through Names, which keeps the first column of what Rows returns. Rows
 * does the real work: it binds the table name, walks the cursor and converts each column. The
 * caller supplies the attachment and the transaction in which the queries run.
 */
#include "platform/db/TableMetadata.h"

#include <vector>

#include "platform/db/Win1251.h"
#include "platform/db/fb/Attachment.h"
#include "platform/db/fb/Message.h"
#include "platform/db/fb/Statement.h"

namespace {

// A constraint is enforced by an index, so the key's columns are that index's segments. A table
// without a primary key gives no rows, hence an empty list.
const char* const kPrimaryKeySql =
    "select s.rdb$field_name from rdb$relation_constraints c "
    "join rdb$index_segments s on s.rdb$index_name = c.rdb$index_name "
    "where c.rdb$relation_name = ? and c.rdb$constraint_type = 'PRIMARY KEY' "
    "order by s.rdb$field_position";

// The expression of a computed column is kept with its field source in rdb$fields, not in
// rdb$relation_fields, hence the join.
const char* const kComputedSql =
    "select rf.rdb$field_name from rdb$relation_fields rf "
    "join rdb$fields f on f.rdb$field_name = rf.rdb$field_source "
    "where rf.rdb$relation_name = ? and f.rdb$computed_blr is not null";

// The first column of a one-parameter query on the system tables.
QStringList Names(fb::Attachment& att, Firebird::ITransaction* tra, const char* sql, const QString& table)
{
    QStringList names;
    for (const auto& row : TableMetadata::Rows(att, tra, sql, table)) {
        names << row.at(0);
    }
    return names;
}

} // namespace

TableMetadata TableMetadata::Load(fb::Attachment& att, Firebird::ITransaction* tra, const QString& table)
{
    TableMetadata m;
    m.m_primaryKey = Names(att, tra, kPrimaryKeySql, table);
    for (const QString& c : Names(att, tra, kComputedSql, table)) {
        m.m_computed.insert(c);
    }
    return m;
}

std::vector<std::vector<QString>> TableMetadata::Rows(fb::Attachment& att, Firebird::ITransaction* tra, const char* sql,
                                                     const QString& table)
{
    fb::Statement& stmt = att.Kept(tra, sql);
    auto inMeta = fb::BuildMetadata({fb::TextColumn(252)}, "TableMetadata::Rows");
    const fb::MessageLayout in = fb::MessageLayout::FromMetadata(inMeta.get());
    std::vector<std::uint8_t> inBuf(in.Length());
    // The name is bound exactly as given, without quotes or a change of case, so it must be
    // spelled as the system tables store it.
    fb::SetText(in.At(0), inBuf.data(), win1251::Encode(table));

    const fb::MessageLayout out = fb::MessageLayout::FromMetadata(stmt.OutputMetadata());
    std::vector<std::uint8_t> outBuf(out.Length());
    fb::Cursor cursor = stmt.OpenCursor(tra, inMeta.get(), inBuf.data(), stmt.OutputMetadata());
    std::vector<std::vector<QString>> rows;
    // One buffer serves every row, so the values must be copied into strings before the next fetch
    // overwrites them.
    while (cursor.Fetch(outBuf.data())) {
        std::vector<QString> row;
        for (const fb::Column& c : out.Columns()) {
            if (fb::IsNull(c, outBuf.data())) {
                row.emplace_back();
            } else if (c.IsText()) {
                QString s = fb::DecodeText(c, fb::GetText(c, outBuf.data()));
                // Only trailing spaces go: "ID   " becomes "ID", while spaces at the front or
                // inside stay.
                while (s.endsWith(u' ')) {
                    s.chop(1);
                }
                row.push_back(s);
            } else {
                // Whatever is not text is read as an integer, so a query passed here may select
                // only text and whole numbers.
                row.push_back(QString::number(fb::GetInt(c, outBuf.data())));
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

QString TableMetadata::Quote(const QString& identifier)
{
    // For example A"B becomes "A""B".
    QString s = identifier;
    s.replace(u'"', QStringLiteral("\"\""));
    return u'"' + s + u'"';
}
