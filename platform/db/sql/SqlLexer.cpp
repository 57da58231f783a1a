/*
 * Cuts SQL text into tokens that are only spans into it, and builds the other services on those
 * spans. Tokenize decides each token's kind from its first one or two characters and then extends
 * its end; Value turns one token into the name or text it stands for. SplitScript runs Tokenize
 * over a whole script, so a semicolon in a string or comment never reaches its test for the end of
 * a statement. Tokens own no text, so callers must pass the same text they were made from.
 */
#include "platform/db/sql/SqlLexer.h"

namespace sql {

namespace {

bool IsNameStart(QChar c)
{
    return c.isLetter() || c == u'_';
}

// Wider than IsNameStart: digits and $ may continue a name, but after a colon they do not start
// one, so :1 is a Punct and a Number.
bool IsNamePart(QChar c)
{
    return c.isLetterOrNumber() || c == u'_' || c == u'$';
}

// The end of a quoted run that starts at begin (the opening quote), the quote doubled inside;
// n when it is never closed.
qsizetype QuotedEnd(QStringView s, qsizetype begin, bool& unterminated)
{
    const QChar quote = s[begin];
    qsizetype i = begin + 1;
    while (i < s.size()) {
        if (s[i] == quote) {
            // A doubled quote is skipped as a pair, so its second half is not taken for the
            // closing one.
            if (i + 1 < s.size() && s[i + 1] == quote) {
                i += 2;
                continue;
            }
            return i + 1;
        }
        ++i;
    }
    unterminated = true;
    return s.size();
}

QString Undoubled(QStringView inner, QChar quote)
{
    QString out;
    out.reserve(inner.size());
    for (qsizetype i = 0; i < inner.size(); ++i) {
        out += inner[i];
        // Skips the second quote of a pair, so a""b gives a"b and four quotes in a row give two.
        if (inner[i] == quote && i + 1 < inner.size() && inner[i + 1] == quote) {
            ++i;
        }
    }
    return out;
}

} // namespace

std::vector<Token> Tokenize(QStringView s)
{
    using K = Token::Kind;
    std::vector<Token> out;
    const qsizetype n = s.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = s[i];
        // Starts as a single Punct character. The branches only ever lengthen it, so the loop
        // always advances and the tokens cover the text without gaps.
        Token t{K::Punct, i, i + 1};
        if (c.isSpace()) {
            t.kind = K::Space;
            while (t.end < n && s[t.end].isSpace()) {
                ++t.end;
            }
        } else if (c == u'-' && i + 1 < n && s[i + 1] == u'-') {
            t.kind = K::Comment;
            // The line break stays out of the comment and becomes Space, where LastOnLine looks
            // for it.
            const qsizetype eol = s.indexOf(u'\n', i);
            t.end = eol < 0 ? n : eol;
        } else if (c == u'/' && i + 1 < n && s[i + 1] == u'*') {
            t.kind = K::Comment;
            const qsizetype close = s.indexOf(u"*/", i + 2);
            t.unterminated = close < 0;
            t.end = close < 0 ? n : close + 2;
        } else if (c == u'\'' || c == u'"') {
            t.kind = c == u'"' ? K::QuotedName : K::String;
            t.end = QuotedEnd(s, i, t.unterminated);
        } else if (c == u'?') {
            t.kind = K::Param;
        } else if (c == u':' && i + 1 < n && s[i + 1] == u'"') {
            t.kind = K::NamedParam;
            // The quoted run starts one past the colon, but the token still begins at the colon.
            t.end = QuotedEnd(s, i + 1, t.unterminated);
        } else if (c == u':' && i + 1 < n && IsNameStart(s[i + 1])) {
            t.kind = K::NamedParam;
            t.end = i + 2;
            while (t.end < n && IsNamePart(s[t.end])) {
                ++t.end;
            }
        } else if (c.isDigit()) {
            t.kind = K::Number;
            while (t.end < n && (s[t.end].isDigit() || s[t.end] == u'.')) {
                ++t.end;
            }
        } else if (IsNamePart(c)) {
            t.kind = K::Word;
            while (t.end < n && IsNamePart(s[t.end])) {
                ++t.end;
            }
        }
        out.push_back(t);
        i = t.end;
    }
    return out;
}

QString Value(QStringView sql, const Token& token)
{
    const QStringView text = token.Text(sql);
    auto inner = [&](qsizetype open) {
        // An unclosed token has no final quote to drop; its last character belongs to the value.
        const qsizetype close = token.unterminated ? 0 : 1;
        return text.sliced(open, text.size() - open - close);
    };
    switch (token.kind) {
    case Token::Kind::QuotedName:
        return Undoubled(inner(1), u'"');
    case Token::Kind::String:
        return Undoubled(inner(1), u'\'');
    case Token::Kind::NamedParam:
        if (text.size() > 1 && text[1] == u'"') {
            // Two characters go in front, the colon and the quote: :"a""B" gives a"B, its case
            // kept.
            return Undoubled(inner(2), u'"');
        }
        return text.sliced(1).toString().toUpper();
    default:
        return text.toString();
    }
}

namespace {

// Whether nothing but space and comments follows token k on its line.
bool LastOnLine(const std::vector<Token>& tokens, std::size_t k, QStringView text)
{
    for (std::size_t j = k + 1; j < tokens.size(); ++j) {
        const Token& t = tokens[j];
        if (t.Significant()) {
            return false;
        }
        if (t.kind == Token::Kind::Space && t.Text(text).contains(u'\n')) {
            return true;
        }
    }
    // The end of the text serves as the end of the line.
    return true;
}

} // namespace

std::vector<std::string> SplitScript(const std::string& script)
{
    // The bytes one for one as characters: the rules that matter here concern ASCII alone.
    const QString text = QString::fromLatin1(script.data(), static_cast<qsizetype>(script.size()));
    // One character per byte means token offsets can be used directly as byte offsets into script.
    const std::vector<Token> tokens = Tokenize(text);
    std::vector<std::string> statements;
    qsizetype start = -1; // the statement's first token that is not space or a comment
    qsizetype end = -1;   // the end of its last such token
    for (std::size_t k = 0; k < tokens.size(); ++k) {
        const Token& t = tokens[k];
        if (!t.Significant()) {
            continue;
        }
        // In "select 1; select 2;" the first semicolon has a word after it on the line, so it
        // stays inside and the result is the single statement "select 1; select 2".
        if (t.kind == Token::Kind::Punct && text[t.begin] == u';' && LastOnLine(tokens, k, text)) {
            if (start >= 0) {
                statements.push_back(
                    script.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
            }
            start = -1;
            continue;
        }
        if (start < 0) {
            start = t.begin;
        }
        // Moves only on significant tokens, so trailing space and comments fall outside the
        // statement while those in its middle are kept.
        end = t.end;
    }
    // The last statement may come without a semicolon.
    if (start >= 0) {
        statements.push_back(script.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
    }
    return statements;
}

} // namespace sql
