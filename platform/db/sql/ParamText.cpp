#include "platform/db/sql/ParamText.h"

#include "platform/db/sql/SqlLexer.h"

ParamText::ParamText(const QString& text) : m_original(text)
{
    m_wire.reserve(text.size());
    for (const sql::Token& t : sql::Tokenize(text)) {
        // an unclosed :"... is not a marker: the server reports the quote
        if (t.kind == sql::Token::Kind::NamedParam && !t.unterminated) {
            m_names << sql::Value(text, t);
            m_wire += u'?';
        } else {
            m_wire += t.Text(text);
        }
    }
}
