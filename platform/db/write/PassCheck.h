#pragma once

// Internal to the data layer: checking a whole pass of an apply (every modification, or every
// deletion) at once instead of asking the server after each row how many rows it touched.
//
// A pass qualifies only when each of its statements provably touches at most one row of one
// table and nothing else writes that table (no user triggers, no foreign key with an action
// pointing at it). Then the attachment's per-table write counters, read before and after the
// pass, must have moved for that table alone, for the pass's kind alone, by exactly the number
// of statements run: with at most one row each, that means every statement touched its row.
// Anything else sends the pass back to the row-by-row check.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>

namespace fb {
class Attachment;
class Transaction;
} // namespace fb

class PassCheck {
public:
    // (info item, relation id) -> the attachment's count so far, for inserts, updates, deletes.
    using Counters = std::map<std::pair<int, int>, std::uint32_t>;
    enum class Kind { Modify, Delete };

    // None when the server's reply cannot be read in full.
    static std::optional<Counters> ReadCounters(fb::Attachment& att);
    // The counter of this kind for relation moved by exactly n, and no other counter moved.
    static bool OnlyMoved(const Counters& before, const Counters& after, Kind kind, int relation, std::uint64_t n);

    // Sets of column names are std::set: Qt's hash cannot take a failed allocation (it ends the
    // process), and these are made while a post runs.
    // The table a given statement writes and the columns its where clause sets equal to a
    // parameter, when the statement is plainly "update T set col = ?, ... where col = ? and ..."
    // or "delete from T where col = ? and ...". Anything else gives none.
    struct Shape {
        QString table;
        std::set<QString> whereColumns;
    };
    static std::optional<Shape> Parse(const QString& text, Kind kind);

    // The same for a statement reading one row: plainly "select [T.]col, ... from T where
    // [T.]col = ? and ...". The where clause's columns come in the order of their parameters.
    struct SelectShape {
        QString table;
        QStringList columns;
        QStringList whereColumns;
    };
    static std::optional<SelectShape> ParseSelect(const QString& text);

    // The columns cover the primary key or a unique constraint of table, so that equality on
    // all of them finds at most one row.
    static bool CoversUniqueKey(fb::Attachment& att, fb::Transaction& tra, const QString& table,
                                const std::set<QString>& columns);

    // The relation id of table when a pass over it may be checked by the counters: it is a table
    // with no user triggers and no foreign key with an action referencing it, and (when
    // whereColumns is given) those columns cover its primary key or one of its unique
    // constraints. Runs a few queries on the system tables in tra.
    static std::optional<int> SingleRowRelation(fb::Attachment& att, fb::Transaction& tra, const QString& table,
                                                const std::set<QString>* whereColumns);
};
