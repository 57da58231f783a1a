#include "platform/db/write/TableMetadata.h"

#include <vector>

#include "platform/db/fb/Win1251.h"
#include "platform/db/fb/Attachment.h"
#include "platform/db/fb/Message.h"
#include "platform/db/fb/Statement.h"

namespace {

// Everything a table's reads and writes need of the system tables, in one question: the primary
// key's columns ('K', in key order), the computed columns ('C') and the types of the table's
// active user triggers ('T'). Check constraints (system flag 3) and the actions of foreign keys
// (4) change no row of the table they run on.
const char* const kTableSql = "select 'K', s.rdb$field_name, s.rdb$field_position from rdb$relation_constraints c "
                              "join rdb$index_segments s on s.rdb$index_name = c.rdb$index_name "
                              "where c.rdb$relation_name = ? and c.rdb$constraint_type = 'PRIMARY KEY' "
                              "union all "
                              "select 'C', rf.rdb$field_name, 0 from rdb$relation_fields rf "
                              "join rdb$fields f on f.rdb$field_name = rf.rdb$field_source "
                              "where rf.rdb$relation_name = ? and f.rdb$computed_blr is not null "
                              "union all "
                              "select 'T', cast(t.rdb$trigger_type as varchar(20)), 0 from rdb$triggers t "
                              "where t.rdb$relation_name = ? and coalesce(t.rdb$system_flag, 0) = 0 "
                              "and coalesce(t.rdb$trigger_inactive, 0) = 0 "
                              "order by 1, 3";

// A table trigger's type, plus one, holds its phase in bit 0 and up to three actions in two-bit
// slots from bit 1 on: 1 insert, 2 update, 3 delete (so 1 is "before insert", 113 "before insert
// or update or delete").
bool FiresOnInsertOrUpdate(long long type)
{
    const long long t = type + 1;
    for (int slot = 0; slot < 3; ++slot) {
        const long long action = (t >> (1 + 2 * slot)) & 3;
        if (action == 1 || action == 2) {
            return true;
        }
    }
    return false;
}

} // namespace

TableMetadata TableMetadata::Load(fb::Attachment& att, fb::Transaction& tra, const QString& table)
{
    TableMetadata m;
    for (const auto& row : Rows(att, tra, kTableSql, table)) {
        if (row.at(0) == QLatin1String("K")) {
            m.m_primaryKey << row.at(1);
        } else if (row.at(0) == QLatin1String("C")) {
            m.m_computed.insert(row.at(1));
        } else if (FiresOnInsertOrUpdate(row.at(1).toLongLong())) {
            m.m_writingTriggers = true;
        }
    }
    return m;
}

std::vector<std::vector<QString>> TableMetadata::Rows(fb::Attachment& att, fb::Transaction& tra, const char* sql,
                                                      const QString& table)
{
    fb::Statement& stmt = att.Kept(tra, sql);
    // every parameter of the query is the table's name
    const std::size_t names = fb::MessageLayout::FromMetadata(stmt.InputMetadata()).Count();
    auto inMeta = fb::BuildMetadata(std::vector<fb::Column>(names, fb::TextColumn(252)), "TableMetadata::Rows");
    const fb::MessageLayout in = fb::MessageLayout::FromMetadata(inMeta.get());
    std::vector<std::uint8_t> inBuf(in.Length());
    for (std::size_t i = 0; i < names; ++i) {
        fb::SetText(in.At(i), inBuf.data(), win1251::Encode(table));
    }

    const fb::MessageLayout out = fb::MessageLayout::FromMetadata(stmt.OutputMetadata());
    std::vector<std::uint8_t> outBuf(out.Length());
    fb::Cursor cursor = stmt.OpenCursor(tra, inMeta.get(), inBuf.data(), stmt.OutputMetadata());
    std::vector<std::vector<QString>> rows;
    while (cursor.Fetch(outBuf.data())) {
        std::vector<QString> row;
        for (const fb::Column& c : out.Columns()) {
            if (fb::IsNull(c, outBuf.data())) {
                row.emplace_back();
            } else if (c.IsText()) {
                QString s = fb::DecodeText(c, fb::GetText(c, outBuf.data()));
                while (s.endsWith(u' ')) {
                    s.chop(1);
                }
                row.push_back(s);
            } else {
                row.push_back(QString::number(fb::GetInt(c, outBuf.data())));
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

QString TableMetadata::Quote(const QString& identifier)
{
    QString s = identifier;
    s.replace(u'"', QStringLiteral("\"\""));
    return u'"' + s + u'"';
}
