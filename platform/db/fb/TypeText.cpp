/*
 * Turns the description of a message slot into the SQL text that declares a variable of that type.
 * TypeText() chooses by column type, with Exact() for the integers and CharSetName() for text. An
 * unknown character set comes back as an empty string and makes the whole result empty, so a
 * caller meets one sign of failure for types and sets alike.
 */
#include "platform/db/fb/TypeText.h"

#include <algorithm>

namespace fb {

namespace {

// The character sets a store may declare, by the ids the engine gives them.
QString CharSetName(unsigned id)
{
    switch (id) {
    case 0:
        return QStringLiteral("NONE");
    case 1:
        return QStringLiteral("OCTETS");
    case 2:
        return QStringLiteral("ASCII");
    case 3:
        return QStringLiteral("UNICODE_FSS");
    case 4:
        return QStringLiteral("UTF8");
    case 21:
        return QStringLiteral("ISO8859_1");
    case 48:
        return QStringLiteral("DOS866");
    case 51:
        return QStringLiteral("WIN1250");
    case 52:
        return QStringLiteral("WIN1251");
    case 53:
        return QStringLiteral("WIN1252");
    case 63:
        return QStringLiteral("KOI8R");
    case 64:
        return QStringLiteral("KOI8U");
    default:
        return {};
    }
}

// A negative scale counts the digits after the point: BIGINT with scale -4 becomes NUMERIC(18, 4).
// The precision follows from the integer type alone, as the widest NUMERIC kept in it.
QString Exact(const char* type, const char* precision, int scale)
{
    if (scale >= 0) {
        return QLatin1String(type);
    }
    return QStringLiteral("NUMERIC(%1, %2)").arg(QLatin1String(precision)).arg(-scale);
}

} // namespace

QString TypeText(const Column& c)
{
    switch (c.type) {
    case ColumnType::SmallInt:
        return Exact("SMALLINT", "4", c.scale);
    case ColumnType::Integer:
        return Exact("INTEGER", "9", c.scale);
    case ColumnType::BigInt:
        return Exact("BIGINT", "18", c.scale);
    case ColumnType::Float:
        return QStringLiteral("FLOAT");
    case ColumnType::Double:
    case ColumnType::DFloat:
        return QStringLiteral("DOUBLE PRECISION");
    case ColumnType::Date:
        return QStringLiteral("DATE");
    case ColumnType::Time:
        return QStringLiteral("TIME");
    case ColumnType::Timestamp:
        return QStringLiteral("TIMESTAMP");
    case ColumnType::Boolean:
        return QStringLiteral("BOOLEAN");
    case ColumnType::Char:
    case ColumnType::VarChar: {
        const QString set = CharSetName(c.charSet);
        if (set.isEmpty()) {
            return {};
        }
        // The slot's length is in bytes while SQL declares characters: 80 bytes at 4 per character
        // give VARCHAR(20). A slot of length 0 is declared with 1, since SQL has no text type of
        // length 0.
        return QStringLiteral("%1(%2) CHARACTER SET %3")
            .arg(c.type == ColumnType::Char ? QStringLiteral("CHAR") : QStringLiteral("VARCHAR"))
            .arg(std::max(1u, c.length / c.BytesPerChar()))
            .arg(set);
    }
    case ColumnType::Blob: {
        // Subtype 1 is text; the other subtypes have no character set to declare.
        if (c.subType != 1) {
            return QStringLiteral("BLOB SUB_TYPE %1").arg(c.subType);
        }
        const QString set = CharSetName(c.charSet);
        return set.isEmpty() ? QString() : QStringLiteral("BLOB SUB_TYPE 1 CHARACTER SET ") + set;
    }
    default:
        return {};
    }
}

} // namespace fb
