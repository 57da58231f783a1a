#include "platform/db/write/PassCheck.h"

#include <algorithm>

#include <type_traits>
#include <vector>

#include "platform/db/sql/SqlLexer.h"
#include "platform/db/write/TableMetadata.h"
#include "platform/db/fb/WriteCounters.h"

static_assert(std::is_same_v<PassCheck::Counters, fb::WriteCounters>);

namespace {

// ---- the statement's shape

struct Token {
    enum Type { Word, Quoted, Param, Literal, Punct, End, Bad } type;
    QString text; // a word upper-cased, a quoted name as it stands, a punctuation character
};

// The statement's tokens without space and comments. Anything the grammar below does not know
// is Bad, and the caller then gives up on the statement.
std::vector<Token> Tokenize(const QString& s)
{
    using K = sql::Token::Kind;
    const std::vector<Token> bad{{Token::Bad, {}}};
    std::vector<Token> out;
    for (const sql::Token& t : sql::Tokenize(s)) {
        if (t.unterminated) {
            return bad;
        }
        switch (t.kind) {
        case K::Space:
        case K::Comment:
            break;
        case K::Word:
            out.push_back({Token::Word, t.Text(s).toString().toUpper()});
            break;
        case K::QuotedName:
            out.push_back({Token::Quoted, sql::Value(s, t)});
            break;
        case K::String:
        case K::Number:
            out.push_back({Token::Literal, sql::Value(s, t)});
            break;
        case K::Param:
        case K::NamedParam: // ParamText normally has turned these into ?
            out.push_back({Token::Param, {}});
            break;
        case K::Punct:
            if (s[t.begin] != u'=' && s[t.begin] != u'.' && s[t.begin] != u',') {
                return bad;
            }
            out.push_back({Token::Punct, QString(s[t.begin])});
            break;
        }
    }
    out.push_back({Token::End, {}});
    return out;
}

class Parser {
public:
    explicit Parser(std::vector<Token> tokens) : m_t(std::move(tokens)) {}

    bool Keyword(const char* word)
    {
        if (m_t[m_pos].type == Token::Word && m_t[m_pos].text == QLatin1String(word)) {
            ++m_pos;
            return true;
        }
        return false;
    }

    bool Punct(char16_t c)
    {
        if (m_t[m_pos].type == Token::Punct && m_t[m_pos].text == QChar(c)) {
            ++m_pos;
            return true;
        }
        return false;
    }

    bool Is(Token::Type type) const { return m_t[m_pos].type == type; }

    bool Take(Token::Type type)
    {
        if (!Is(type)) {
            return false;
        }
        ++m_pos;
        return true;
    }

    // A name: quoted as it stands, unquoted upper-cased. Reserved words of the grammar are not
    // names, so "where" cannot pass for a column.
    std::optional<QString> Name()
    {
        const Token& t = m_t[m_pos];
        if (t.type == Token::Quoted && !t.text.isEmpty()) {
            ++m_pos;
            return t.text;
        }
        static const std::set<QString> reserved = {"UPDATE", "DELETE", "SELECT", "FROM", "SET",
                                                   "WHERE",  "AND",    "OR",     "NOT",  "NULL"};
        if (t.type == Token::Word && !t.text[0].isDigit() && !reserved.contains(t.text)) {
            ++m_pos;
            return t.text;
        }
        return std::nullopt;
    }

    // [table.]column
    std::optional<QString> Column(const QString& table)
    {
        std::optional<QString> first = Name();
        if (!first) {
            return std::nullopt;
        }
        if (!Punct(u'.')) {
            return first;
        }
        if (*first != table) {
            return std::nullopt;
        }
        return Name();
    }

private:
    std::vector<Token> m_t;
    std::size_t m_pos = 0;
};

// ---- the system tables

// One query for what disqualifies the table: it must be a table (not a view), and it must have
// no trigger that could write. Any user trigger, active or not, might write the table again and
// hide a statement that missed; so might a key's referential action, which the server keeps as a
// trigger (system flag 4) on the table the key points at, itself included. Check constraints
// (system flag 3) only read. Gives the relation id and the count of such triggers.
const char* const kRelationSql = "select r.rdb$relation_id, "
                                 "(select count(*) from rdb$triggers t where t.rdb$relation_name = r.rdb$relation_name "
                                 "and coalesce(t.rdb$system_flag, 0) <> 3) "
                                 "from rdb$relations r where r.rdb$relation_name = ? and r.rdb$view_blr is null";

const char* const kUniqueKeysSql =
    "select c.rdb$constraint_name, s.rdb$field_name from rdb$relation_constraints c "
    "join rdb$index_segments s on s.rdb$index_name = c.rdb$index_name "
    "join rdb$indices i on i.rdb$index_name = c.rdb$index_name "
    "where c.rdb$relation_name = ? and c.rdb$constraint_type in ('PRIMARY KEY', 'UNIQUE') "
    "and coalesce(i.rdb$index_inactive, 0) = 0";

int Item(PassCheck::Kind kind)
{
    return fb::WriteCountItem(kind == PassCheck::Kind::Modify ? fb::WriteKind::Update : fb::WriteKind::Delete);
}

} // namespace

std::optional<PassCheck::Counters> PassCheck::ReadCounters(fb::Attachment& att)
{
    return fb::ReadWriteCounters(att, "PassCheck::ReadCounters");
}

bool PassCheck::OnlyMoved(const Counters& before, const Counters& after, Kind kind, int relation, std::uint64_t n)
{
    const std::pair<int, int> key{Item(kind), relation};
    auto count = [](const Counters& c, const std::pair<int, int>& k) -> std::uint32_t {
        const auto it = c.find(k);
        return it == c.end() ? 0 : it->second;
    };
    // the server reports 32 bits of its counters: compare modulo 2^32
    if (n == 0 || n > 0xFFFFFFFFu || static_cast<std::uint32_t>(count(after, key) - count(before, key)) != n) {
        return false;
    }
    for (const auto& [k, v] : after) {
        if (k != key && count(before, k) != v) {
            return false;
        }
    }
    for (const auto& [k, v] : before) {
        if (k != key && count(after, k) != v) {
            return false;
        }
    }
    return true;
}

std::optional<PassCheck::Shape> PassCheck::Parse(const QString& text, Kind kind)
{
    Parser p(Tokenize(text));
    Shape shape;
    if (kind == Kind::Modify) {
        if (!p.Keyword("UPDATE")) {
            return std::nullopt;
        }
    } else if (!p.Keyword("DELETE") || !p.Keyword("FROM")) {
        return std::nullopt;
    }
    std::optional<QString> table = p.Name();
    if (!table) {
        return std::nullopt;
    }
    shape.table = *table;
    if (kind == Kind::Modify) {
        if (!p.Keyword("SET")) {
            return std::nullopt;
        }
        // only plain values: an expression could call a function that writes
        do {
            if (!p.Column(shape.table) || !p.Punct(u'=')) {
                return std::nullopt;
            }
            if (!p.Take(Token::Param) && !p.Take(Token::Literal) && !p.Keyword("NULL")) {
                return std::nullopt;
            }
        } while (p.Punct(u','));
    }
    if (!p.Keyword("WHERE")) {
        return std::nullopt;
    }
    do {
        std::optional<QString> column;
        if (p.Take(Token::Param)) {
            if (!p.Punct(u'=') || !(column = p.Column(shape.table))) {
                return std::nullopt;
            }
        } else if (!(column = p.Column(shape.table)) || !p.Punct(u'=') || !p.Take(Token::Param)) {
            return std::nullopt;
        }
        shape.whereColumns.insert(*column);
    } while (p.Keyword("AND"));
    if (!p.Is(Token::End)) {
        return std::nullopt;
    }
    return shape;
}

std::optional<PassCheck::SelectShape> PassCheck::ParseSelect(const QString& text)
{
    Parser p(Tokenize(text));
    if (!p.Keyword("SELECT")) {
        return std::nullopt;
    }
    // the list is read before the table is known: a qualifier is checked once it is
    std::vector<std::pair<QString, QString>> listed; // qualifier (or empty), column
    do {
        std::optional<QString> first = p.Name();
        if (!first) {
            return std::nullopt;
        }
        if (p.Punct(u'.')) {
            std::optional<QString> column = p.Name();
            if (!column) {
                return std::nullopt;
            }
            listed.emplace_back(*first, *column);
        } else {
            listed.emplace_back(QString(), *first);
        }
    } while (p.Punct(u','));
    if (!p.Keyword("FROM")) {
        return std::nullopt;
    }
    std::optional<QString> table = p.Name();
    if (!table || !p.Keyword("WHERE")) {
        return std::nullopt;
    }
    SelectShape shape;
    shape.table = *table;
    for (const auto& [qualifier, column] : listed) {
        if (!qualifier.isEmpty() && qualifier != shape.table) {
            return std::nullopt;
        }
        shape.columns << column;
    }
    do {
        std::optional<QString> column = p.Column(shape.table);
        if (!column || !p.Punct(u'=') || !p.Take(Token::Param)) {
            return std::nullopt;
        }
        shape.whereColumns << *column;
    } while (p.Keyword("AND"));
    if (!p.Is(Token::End)) {
        return std::nullopt;
    }
    return shape;
}

bool PassCheck::CoversUniqueKey(fb::Attachment& att, fb::Transaction& tra, const QString& table,
                                const std::set<QString>& columns)
{
    std::map<QString, std::set<QString>> keys;
    for (const auto& row : TableMetadata::Rows(att, tra, kUniqueKeysSql, table)) {
        keys[row.at(0)].insert(row.at(1));
    }
    for (const auto& [name, keyColumns] : keys) {
        if (!keyColumns.empty() &&
            std::includes(columns.begin(), columns.end(), keyColumns.begin(), keyColumns.end())) {
            return true;
        }
    }
    return false;
}

std::optional<int> PassCheck::SingleRowRelation(fb::Attachment& att, fb::Transaction& tra, const QString& table,
                                                const std::set<QString>* whereColumns)
{
    const auto relation = TableMetadata::Rows(att, tra, kRelationSql, table);
    if (relation.size() != 1 || relation[0].size() != 2 || relation[0][0].isEmpty() ||
        relation[0][1] != QLatin1String("0")) {
        return std::nullopt;
    }
    if (whereColumns && !CoversUniqueKey(att, tra, table, *whereColumns)) {
        return std::nullopt;
    }
    return relation[0][0].toInt();
}
