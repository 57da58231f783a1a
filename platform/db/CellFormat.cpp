/*
 * Turns one column's slot in a raw row message into a typed QVariant or into text. Value() and
 * Text() both test for NULL first and then branch on TypeOf(), so the two agree on what kind of
 * field a column is. Types that TypeOf() leaves as ftUnknown, booleans among them, are told apart
 * afterwards by the raw SQL type. Nothing here keeps state; the caller's message buffer is only
 * read.
 */
#include "platform/db/CellFormat.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace cell {

namespace {

QString TimeText(const QTime& t)
{
    return t.toString(t.msec() ? QStringLiteral("HH:mm:ss.zzz") : QStringLiteral("HH:mm:ss"));
}

// The shortest text that reads back as the same float: no noise from widening to double.
QString FloatText(float f)
{
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, f);
    // to_chars writes no terminating zero, so the length comes from r.ptr.
    return QString::fromLatin1(buf, r.ptr - buf);
}

// Copies the bytes out instead of casting the pointer, so the slot's alignment does not matter. T
// must be trivially copyable.
template <class T>
T Load(const std::uint8_t* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

} // namespace

TFieldType TypeOf(const fb::Column& c)
{
    switch (c.type) {
    case SQL_SHORT:
        // A negative scale marks an exact number with decimals, whatever the width of the integer
        // that stores it.
        return c.scale < 0 ? TFieldType::ftBCD : TFieldType::ftSmallint;
    case SQL_LONG:
        return c.scale < 0 ? TFieldType::ftBCD : TFieldType::ftInteger;
    case SQL_INT64:
        return c.scale < 0 ? TFieldType::ftBCD : TFieldType::ftLargeint;
    case SQL_FLOAT:
    case SQL_DOUBLE:
        return TFieldType::ftFloat;
    case SQL_TEXT:
    case SQL_VARYING:
        return TFieldType::ftString;
    case SQL_TYPE_DATE:
        return TFieldType::ftDate;
    case SQL_TYPE_TIME:
        return TFieldType::ftTime;
    case SQL_TIMESTAMP:
        return TFieldType::ftDateTime;
    case SQL_BLOB:
        return c.subType == 1 ? TFieldType::ftMemo : TFieldType::ftUnknown;
    default:
        return TFieldType::ftUnknown;
    }
}

// The scale is the power of ten as the column carries it, so decimals need a negative one; zero or
// above gives the plain integer.
QString BcdText(std::int64_t value, int scale)
{
    const int digits = -scale;
    if (digits <= 0) {
        return QString::number(value);
    }
    const bool negative = value < 0;
    // through unsigned: INT64_MIN has no positive counterpart
    std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    QString s = QString::number(magnitude);
    if (s.size() <= digits) {
        // Pads so that one digit is left before the point: -5 at scale -2 goes "5", "005", "0.05",
        // then "-0.05".
        s = QString(digits - s.size() + 1, u'0') + s;
    }
    s.insert(s.size() - digits, u'.');
    return negative ? u'-' + s : s;
}

QVariant Value(const fb::Column& c, const std::uint8_t* msg)
{
    if (fb::IsNull(c, msg)) {
        return {};
    }
    switch (TypeOf(c)) {
    case TFieldType::ftSmallint:
        return QVariant::fromValue(static_cast<qint16>(fb::GetInt(c, msg)));
    case TFieldType::ftInteger:
        return QVariant::fromValue(static_cast<qint32>(fb::GetInt(c, msg)));
    case TFieldType::ftLargeint:
        return QVariant::fromValue(static_cast<qint64>(fb::GetInt(c, msg)));
    case TFieldType::ftBCD:
        return BcdText(fb::GetInt(c, msg), c.scale);
    case TFieldType::ftFloat:
        if (c.type == SQL_FLOAT) {
            // Going through the shortest text makes a stored 0.1f the double 0.1; widening it
            // directly would give 0.10000000149.
            return FloatText(static_cast<float>(fb::GetDouble(c, msg))).toDouble();
        }
        return fb::GetDouble(c, msg);
    case TFieldType::ftString:
        return fb::DecodeText(c, fb::GetText(c, msg));
    case TFieldType::ftDate:
        return fb::DecodeDate(Load<ISC_DATE>(msg + c.offset));
    case TFieldType::ftTime:
        return fb::DecodeTime(Load<ISC_TIME>(msg + c.offset));
    case TFieldType::ftDateTime: {
        const auto ts = Load<ISC_TIMESTAMP>(msg + c.offset);
        return QDateTime(fb::DecodeDate(ts.timestamp_date), fb::DecodeTime(ts.timestamp_time));
    }
    case TFieldType::ftMemo:
    case TFieldType::ftUnknown:
        break;
    }
    // TypeOf() has no case for booleans, so they arrive here as ftUnknown.
    if (c.type == SQL_BOOLEAN) {
        return QVariant(msg[c.offset] != 0);
    }
    return {};
}

QString Text(const fb::Column& c, const std::uint8_t* msg, bool display)
{
    if (fb::IsNull(c, msg)) {
        return {};
    }
    switch (TypeOf(c)) {
    case TFieldType::ftFloat:
        if (c.type == SQL_FLOAT) {
            return FloatText(static_cast<float>(fb::GetDouble(c, msg)));
        }
        // Fifteen significant digits hide binary noise: 0.30000000000000004 reads as 0.3.
        return QString::number(fb::GetDouble(c, msg), 'g', 15);
    case TFieldType::ftString: {
        QString s = fb::DecodeText(c, fb::GetText(c, msg));
        // Only CHAR is trimmed; trailing blanks in a VARCHAR are data and stay.
        if (display && c.type == SQL_TEXT) {
            qsizetype n = s.size();
            while (n > 0 && s[n - 1] == u' ') {
                --n;
            }
            s.truncate(n);
        }
        return s;
    }
    case TFieldType::ftDate:
        return fb::DecodeDate(Load<ISC_DATE>(msg + c.offset)).toString(QStringLiteral("dd.MM.yyyy"));
    case TFieldType::ftTime:
        return TimeText(fb::DecodeTime(Load<ISC_TIME>(msg + c.offset)));
    case TFieldType::ftDateTime: {
        const auto ts = Load<ISC_TIMESTAMP>(msg + c.offset);
        return fb::DecodeDate(ts.timestamp_date).toString(QStringLiteral("dd.MM.yyyy")) + u' ' +
               TimeText(fb::DecodeTime(ts.timestamp_time));
    }
    case TFieldType::ftUnknown:
        if (c.type == SQL_BOOLEAN) {
            return msg[c.offset] ? QStringLiteral("True") : QStringLiteral("False");
        }
        if (c.type == SQL_BLOB) {
            return QStringLiteral("(BLOB)");
        }
        return {};
    default:
        // Integers and scaled numbers take their text from Value(); a memo comes out empty, as
        // Value() gives it an invalid QVariant.
        return Value(c, msg).toString();
    }
}

} // namespace cell
