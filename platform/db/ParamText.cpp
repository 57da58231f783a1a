/*
 * One pass over the statement builds two results side by side: m_wire, the text with a ? for each
 * marker, and m_names, the marker names in the order of those question marks. Quoted runs and
 * comments are copied whole, so a colon inside them starts no marker. A name used twice is
 * appended twice, because values are matched to the ? by position.
 */
#include "platform/db/ParamText.h"

namespace {

bool IsNameStart(QChar c)
{
    return c.isLetter() || c == u'_';
}

// A digit or $ may follow but not start a name, so the colon in "1:2" is copied as it stands.
bool IsNamePart(QChar c)
{
    return c.isLetterOrNumber() || c == u'_' || c == u'$';
}

} // namespace

ParamText::ParamText(const QString& sql) : m_original(sql)
{
    const qsizetype n = sql.size();
    m_wire.reserve(n);
    qsizetype i = 0;
    // Copies a quoted run ('...' or "...", the quote doubled inside) as it stands.
    auto copyQuoted = [&](QChar quote) {
        // The opening quote is copied before the loop, or it would be taken for the closing one.
        // 'it''s' stays one run; an unclosed run goes on to the end.
        m_wire += sql[i++];
        while (i < n) {
            const QChar c = sql[i++];
            m_wire += c;
            if (c == quote) {
                if (i < n && sql[i] == quote) {
                    m_wire += sql[i++];
                    continue;
                }
                return;
            }
        }
    };

    while (i < n) {
        const QChar c = sql[i];
        if (c == u'\'' || c == u'"') {
            copyQuoted(c);
        } else if (c == u'-' && i + 1 < n && sql[i + 1] == u'-') {
            const qsizetype end = sql.indexOf(u'\n', i);
            // The line break is left for the next round to copy; without one the comment runs to
            // the end.
            const qsizetype stop = end < 0 ? n : end;
            m_wire += sql.mid(i, stop - i);
            i = stop;
        } else if (c == u'/' && i + 1 < n && sql[i + 1] == u'*') {
            const qsizetype end = sql.indexOf(QStringLiteral("*/"), i + 2);
            const qsizetype stop = end < 0 ? n : end + 2;
            m_wire += sql.mid(i, stop - i);
            i = stop;
        } else if (c == u':' && i + 1 < n && sql[i + 1] == u'"') {
            // :"NAME" with "" standing for one quote inside
            qsizetype j = i + 2;
            QString name;
            bool closed = false;
            while (j < n) {
                if (sql[j] == u'"') {
                    if (j + 1 < n && sql[j + 1] == u'"') {
                        name += u'"';
                        j += 2;
                        continue;
                    }
                    closed = true;
                    ++j;
                    break;
                }
                name += sql[j++];
            }
            if (!closed) {
                // not a marker: let the server report the unterminated quote
                m_wire += sql.mid(i);
                break;
            }
            // A quoted name keeps its case, while a plain one is put in upper case below: :"Id"
            // gives Id, :id gives ID.
            m_names << name;
            m_wire += u'?';
            i = j;
        } else if (c == u':' && i + 1 < n && IsNameStart(sql[i + 1])) {
            qsizetype j = i + 1;
            while (j < n && IsNamePart(sql[j])) {
                ++j;
            }
            m_names << sql.mid(i + 1, j - i - 1).toUpper();
            m_wire += u'?';
            i = j;
        } else {
            m_wire += c;
            ++i;
        }
    }
}
