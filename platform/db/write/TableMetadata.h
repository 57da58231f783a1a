#pragma once

// Internal to the data layer: what the server's system tables say about one table that a
// dataset needs to write it: the primary key's columns in key order, the computed columns
// (which cannot be written) and whether a trigger may change the rows it writes; and the one way
// the data layer asks the system tables about a table. A connection keeps what it was told of
// each table for as long as its attachment lives (TIBDatabase::Metadata).

#include <QSet>
#include <QString>
#include <QStringList>

#include <vector>

namespace fb {
class Attachment;
class Transaction;
} // namespace fb

class TableMetadata {
public:
    // Asked in one query.
    static TableMetadata Load(fb::Attachment& att, fb::Transaction& tra, const QString& table);

    const QStringList& PrimaryKey() const { return m_primaryKey; }
    bool IsComputed(const QString& column) const { return m_computed.contains(column); }
    // Whether an active trigger of the table's own runs on an insert or an update of its rows,
    // so that a row may not hold on the server what its statement wrote.
    bool HasWritingTriggers() const { return m_writingTriggers; }

    // The rows of a query on the system tables whose one parameter is a table's name, each
    // column as text: names trimmed of their padding, whole numbers in decimal, null as empty.
    // The query is prepared once per attachment and kept (fb::Attachment::Kept); its rows are
    // read anew each time, so they are what the system tables say now.
    static std::vector<std::vector<QString>> Rows(fb::Attachment& att, fb::Transaction& tra, const char* sql,
                                                  const QString& table);

    // "NAME" with each inner " doubled: safe for any name.
    static QString Quote(const QString& identifier);
    // Firebird 3 stores names as UTF-8 in 31 bytes at most.
    static constexpr int kMaxIdentifierBytes = 31;

private:
    QStringList m_primaryKey;
    QSet<QString> m_computed;
    bool m_writingTriggers = false;
};
