#pragma once

// Internal to the data layer: SQL text as tokens, the one reading of Firebird's lexical rules
// that everything here shares: splitting a script into statements, turning named parameter
// markers into positional ones, and recognising the plain statements whose passes may be checked
// at once. Every character of the text belongs to exactly one token, so a caller can rebuild the
// text, or any part of it, from the tokens' spans.

#include <QString>
#include <QStringView>

#include <string>
#include <vector>

namespace sql {

struct Token {
    enum class Kind {
        Space,
        Comment,    // -- to the end of the line (the line break is Space), or /* ... */
        Word,       // a keyword or an unquoted name: letters, digits, _ and $, not from a digit
        QuotedName, // "..." with "" standing for one quote inside
        String,     // '...' with '' standing for one quote inside
        Number,     // digits and dots, from a digit
        Param,      // ?
        NamedParam, // :NAME or :"NAME"
        Punct,      // any other single character
    };
    Kind kind;
    qsizetype begin;
    qsizetype end;
    // A quote or comment still open at the end of the text (the token then runs to the end).
    bool unterminated = false;

    qsizetype Size() const { return end - begin; }
    QStringView Text(QStringView sql) const { return sql.sliced(begin, end - begin); }
    // Neither space nor a comment.
    bool Significant() const { return kind != Kind::Space && kind != Kind::Comment; }
};

std::vector<Token> Tokenize(QStringView sql);

// What a quoted name, a string or a named parameter stands for: the quotes removed and a doubled
// quote inside made one; an unquoted named parameter's name upper-cased, as the server does with
// unquoted identifiers. Other tokens give their text.
QString Value(QStringView sql, const Token& token);

// A script as statements: each ends with a ";" that is the last thing on its line but space and
// comments (a ";" inside a string, a quoted name or a comment ends nothing). Space and comments
// around a statement are left out; an empty statement is dropped.
std::vector<std::string> SplitScript(const std::string& script);

} // namespace sql
