#pragma once

#include <QString>
#include <QStringList>

// Firebird takes only positional parameters (?). Our statements name theirs, :"NAME" or :NAME,
// so the wire text is the statement with each marker replaced by ?, and Names() gives the name
// of each position. Markers inside string literals, quoted identifiers and comments are text,
// not parameters. A quoted name is exact (a doubled " inside stands for one); an unquoted name
// is upper-cased, as the server does with unquoted identifiers.
class ParamText {
public:
    explicit ParamText(const QString& sql);

    const QString& Original() const { return m_original; }
    const QString& WireText() const { return m_wire; }
    const QStringList& Names() const { return m_names; }

private:
    QString m_original;
    QString m_wire;
    QStringList m_names;
};
