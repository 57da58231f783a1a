/*
 * Converts between the text typed into a cell, a typed value and the bytes of a record slot.
 * TypeOf() and KindOf() pick a stateless converter for a column; its Parse() checks the text and
 * fills a Typed value, its Write() puts that value into a record, and its Value() and Text() read
 * a slot back. A kind fills the members of Typed that it needs, so a value has to be written by
 * the kind that parsed it. Refusals leave through Input::Refuse(), which throws. The free Value()
 * and Text() deal with NULL first, so the kinds read slots that are not null.
 */
#include "platform/db/fields/CellFormat.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QTime>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>

#include "platform/db/fb/DatabaseError.h"
#include "platform/db/fb/Win1251.h"

namespace cell {

namespace {

// A time of day as text, with the fraction of its second to the ten-thousandth the slot holds:
// shown to the millisecond it would read back as another time than the one typed.
QString TimeText(fb::Time t)
{
    const QTime time = fb::DecodeTime(t);
    const unsigned frac = t % 10000;
    if (frac == 0) {
        return time.toString(QStringLiteral("HH:mm:ss"));
    }
    // A multiple of ten is a whole number of milliseconds: 1230 is shown as .123.
    if (frac % 10 == 0) {
        return time.toString(QStringLiteral("HH:mm:ss.zzz"));
    }
    // What is left needs four digits with leading zeros: 1234 gives .1234 and 5 gives .0005.
    return time.toString(QStringLiteral("HH:mm:ss.")) + QStringLiteral("%1").arg(frac, 4, 10, QLatin1Char('0'));
}

// The shortest text that reads back as the same float: no noise from widening to double.
QString FloatText(float f)
{
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, f);
    // to_chars() writes no terminating zero, so the length comes from the end pointer. The buffer
    // is far larger than the shortest text of a float.
    return QString::fromLatin1(buf, r.ptr - buf);
}

// Copies bytes instead of assigning through a pointer, so the slot's offset need not be aligned
// for T. Then it marks the slot as not null, which a write of the value alone would not do.
template <class T>
void Store(const fb::Column& c, std::uint8_t* rec, const T& v)
{
    std::memcpy(rec + c.offset, &v, sizeof v);
    fb::SetNull(c, rec, false);
}

struct Range {
    std::int64_t min;
    std::int64_t max;
};

// The limits of the stored integer. For a NUMERIC they apply to the number without its point, so
// BcdKind shifts them by the scale when it names them.
Range RangeOf(fb::ColumnType type)
{
    switch (type) {
    case fb::ColumnType::SmallInt:
        return {std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max()};
    case fb::ColumnType::Integer:
        return {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()};
    default:
        return {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()};
    }
}

// Reports two kinds of failure: false means the text has neither shape of a date, while true with
// exists false means a well-formed day that the calendar lacks, such as 31.02.2024. The caller
// words its refusal accordingly.
bool ParseDate(const QString& s, QDate& out, bool& exists)
{
    static const QRegularExpression dmy(QStringLiteral("^(\\d{1,2})\\.(\\d{1,2})\\.(\\d{4})$"));
    static const QRegularExpression ymd(QStringLiteral("^(\\d{4})-(\\d{1,2})-(\\d{1,2})$"));
    int y = 0, m = 0, d = 0;
    if (auto mt = dmy.match(s); mt.hasMatch()) {
        d = mt.captured(1).toInt();
        m = mt.captured(2).toInt();
        y = mt.captured(3).toInt();
    } else if (auto mt2 = ymd.match(s); mt2.hasMatch()) {
        y = mt2.captured(1).toInt();
        m = mt2.captured(2).toInt();
        d = mt2.captured(3).toInt();
    } else {
        exists = false;
        return false;
    }
    out = QDate(y, m, d);
    // The patterns admit year 0000, which is turned down here.
    exists = y >= 1 && out.isValid();
    return true;
}

// Gives the time to the second in out and the fraction apart in frac, in ten-thousandths, since
// QTime holds no more than milliseconds.
bool ParseTime(const QString& s, QTime& out, unsigned& frac)
{
    static const QRegularExpression re(QStringLiteral("^(\\d{1,2}):(\\d{2})(?::(\\d{2})(?:[.,](\\d{1,4}))?)?$"));
    const auto mt = re.match(s);
    if (!mt.hasMatch()) {
        return false;
    }
    QString f = mt.captured(4);
    // Padded on the right, because the digits follow a point: "5" becomes 5000 and "05" becomes
    // 500. The pattern allows at most four digits, so the pad's length is not negative.
    frac = f.isEmpty() ? 0 : (f + QString(4 - f.size(), u'0')).toUInt();
    out = QTime(mt.captured(1).toInt(), mt.captured(2).toInt(), mt.captured(3).isEmpty() ? 0 : mt.captured(3).toInt());
    // The pattern looks at the shape alone; 25:00 or 10:75 is caught here.
    return out.isValid();
}

// A decimal number as its significant digits and the power of ten that the first of them stands
// before, so that two texts of one number compare equal ("1.50", "15e-1", "0001,5"); zero has no
// digits and no sign. The text is one that FloatKind's pattern or to_chars made.
struct Decimal {
    bool negative = false;
    std::string digits;
    // The value is 0.digits times ten to this power: 12.5 has digits 125 and exponent 2, and 0.05
    // has digit 5 and exponent -1.
    long long exponent = 0;

    bool operator==(const Decimal&) const = default;
};

Decimal DecimalOf(std::string_view s)
{
    Decimal d;
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        d.negative = s[i] == '-';
        ++i;
    }
    long long point = 0;
    bool afterPoint = false;
    for (; i < s.size() && s[i] != 'e' && s[i] != 'E'; ++i) {
        if (s[i] == '.' || s[i] == ',') {
            afterPoint = true;
        } else if (d.digits.empty() && s[i] == '0') {
            // Zeros before the first significant digit are not kept, but those after the point
            // still move the exponent down: 0.05 passes one such zero and ends with -1.
            point -= afterPoint ? 1 : 0;
        } else {
            d.digits += s[i];
            point += afterPoint ? 0 : 1;
        }
    }
    long long power = 0;
    if (i < s.size()) {
        ++i;
        bool negativePower = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
            negativePower = s[i] == '-';
            ++i;
        }
        // far past any double's range: only equality matters here, never the size
        for (; i < s.size() && power < 1000000; ++i) {
            power = power * 10 + (s[i] - '0');
        }
        power = negativePower ? -power : power;
    }
    // Trailing zeros go after they were counted in the exponent, so 1500 is digits 15 with
    // exponent 4. For the same reason 1.50 (point 1) and 15e-1 (point 2, power -1) both end as
    // digits 15 with exponent 1.
    while (!d.digits.empty() && d.digits.back() == '0') {
        d.digits.pop_back();
    }
    // Zero in any spelling becomes the default value, so "-0" and "0.00e5" compare equal to "0".
    if (d.digits.empty()) {
        return {};
    }
    d.exponent = point + power;
    return d;
}

// Every character of a text must be one that WIN1251 holds.
void CheckWin1251(const Input& in)
{
    // Goes by code points, not UTF-16 units, so a character made of a surrogate pair is named
    // whole in the message.
    for (const char32_t ch : in.text.toUcs4()) {
        const QString one = QString::fromUcs4(&ch, 1);
        if (!win1251::CanEncode(one)) {
            in.Refuse("символ «" + one.toStdString() + "» нельзя сохранить в кодировке WIN1251");
        }
    }
}

// SMALLINT, INTEGER and BIGINT: whole numbers within the slot's range.
class IntegerKind final : public Kind {
public:
    Typed Parse(const Input& in) const override
    {
        static const QRegularExpression re(QStringLiteral("^[+-]?\\d+$"));
        if (!re.match(in.text).hasMatch()) {
            in.Refuse(in.quoted + " — не целое число");
        }
        Typed v;
        const QByteArray latin = in.text.toLatin1();
        // from_chars() accepts a leading minus but not a plus, so the plus is stepped over.
        const char* b = latin.constData() + (latin.startsWith('+') ? 1 : 0);
        const auto r = std::from_chars(b, latin.constData() + latin.size(), v.integer);
        const Range range = RangeOf(in.column.type);
        // Two different failures: a number too large for 64 bits is reported through ec and leaves
        // v.integer unset by the parse, while 40000 for a SMALLINT parses well and is stopped by
        // the range.
        if (r.ec == std::errc::result_out_of_range || v.integer < range.min || v.integer > range.max) {
            in.Refuse("значение " + Shown(in.text) + " вне допустимого диапазона (от " + std::to_string(range.min) +
                      " до " + std::to_string(range.max) + ")");
        }
        return v;
    }

    void Write(const Typed& v, const fb::Column& c, std::uint8_t* rec, MemoWriter&) const override
    {
        fb::SetInt(c, rec, v.integer);
    }

    // The variant's type follows the column's width, and the narrowing loses nothing because the
    // slot is no wider than the type chosen.
    QVariant Value(const fb::Column& c, const std::uint8_t* msg) const override
    {
        switch (c.type) {
        case fb::ColumnType::SmallInt:
            return QVariant::fromValue(static_cast<qint16>(fb::GetInt(c, msg)));
        case fb::ColumnType::Integer:
            return QVariant::fromValue(static_cast<qint32>(fb::GetInt(c, msg)));
        default:
            return QVariant::fromValue(static_cast<qint64>(fb::GetInt(c, msg)));
        }
    }

    bool Whole(const fb::Column& c, const std::uint8_t* msg, std::int64_t& out) const override
    {
        out = fb::GetInt(c, msg);
        return true;
    }
};

// NUMERIC and DECIMAL: exact, a scaled integer with scale digits after the point.
class BcdKind final : public Kind {
public:
    Typed Parse(const Input& in) const override
    {
        // Either side of the point may be missing, so "5," and ".5" pass. The pattern also matches
        // an empty text, a lone sign or a lone point, and the test that both parts are empty
        // refuses those.
        static const QRegularExpression re(QStringLiteral("^([+-])?(\\d*)(?:[.,](\\d*))?$"));
        const auto mt = re.match(in.text);
        const QString whole = mt.captured(2);
        QString frac = mt.captured(3);
        if (!mt.hasMatch() || (whole.isEmpty() && frac.isEmpty())) {
            in.Refuse(in.quoted + " — не число");
        }
        // Zeros beyond the scale change nothing and are dropped: with scale 2, "1.500" is taken as
        // 1.50, while "1.505" is refused below.
        while (frac.size() > in.scale && frac.endsWith(u'0')) {
            frac.chop(1);
        }
        if (frac.size() > in.scale) {
            in.Refuse(in.quoted + " — не больше " + std::to_string(in.scale) + " знаков после запятой");
        }
        // Filled up to the scale, the two parts joined are the stored integer: "12.5" with scale 2
        // gives "12" and "50", hence 1250.
        frac += QString(in.scale - frac.size(), u'0');
        // With scale 0 the text ".0" loses its last digit above, and from_chars() needs at least
        // one.
        const QString digits = (whole + frac).isEmpty() ? QStringLiteral("0") : whole + frac;
        const QByteArray latin = digits.toLatin1();
        std::uint64_t magnitude = 0;
        const auto r = std::from_chars(latin.constData(), latin.constData() + latin.size(), magnitude);
        const bool negative = mt.captured(1) == QLatin1String("-");
        const Range range = RangeOf(in.column.type);
        // The magnitude is parsed without its sign, and the negative side reaches one further: for
        // a SMALLINT the limit is 32768 below zero and 32767 above. Subtracting in unsigned
        // arithmetic also works for the lowest 64-bit value, whose negation does not fit the
        // signed type.
        const std::uint64_t limit =
            negative ? 0 - static_cast<std::uint64_t>(range.min) : static_cast<std::uint64_t>(range.max);
        if (r.ec == std::errc::result_out_of_range || magnitude > limit) {
            in.Refuse("значение " + Shown(in.text) + " вне допустимого диапазона (от " +
                      BcdText(range.min, -in.scale).toStdString() + " до " +
                      BcdText(range.max, -in.scale).toStdString() + ")");
        }
        Typed v;
        // Negated while still unsigned, for the same lowest value.
        v.integer = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
        return v;
    }

    void Write(const Typed& v, const fb::Column& c, std::uint8_t* rec, MemoWriter&) const override
    {
        fb::SetInt(c, rec, v.integer);
    }

    // Its text ("12.50"), so that nothing is rounded.
    QVariant Value(const fb::Column& c, const std::uint8_t* msg) const override
    {
        return BcdText(fb::GetInt(c, msg), c.scale);
    }

    // Cuts the fraction off toward zero: with scale -2, 1299 gives 12 and -1299 gives -12.
    bool Whole(const fb::Column& c, const std::uint8_t* msg, std::int64_t& out) const override
    {
        out = fb::GetInt(c, msg);
        for (int i = 0; i < -c.scale; ++i) {
            out /= 10;
        }
        return true;
    }
};

// FLOAT and DOUBLE PRECISION: finite and within what the slot holds.
class FloatKind final : public Kind {
public:
    Typed Parse(const Input& in) const override
    {
        // Demands a digit on one side of the point at least, and keeps out words such as "inf" and
        // "nan", which from_chars() would accept.
        static const QRegularExpression re(QStringLiteral("^[+-]?(\\d+[.,]?\\d*|[.,]\\d+)([eE][+-]?\\d+)?$"));
        if (!re.match(in.text).hasMatch()) {
            in.Refuse(in.quoted + " — не число");
        }
        Typed v;
        // from_chars() knows the point but not the comma, and takes no leading plus.
        QByteArray latin = in.text.toLatin1().replace(',', '.');
        const char* b = latin.constData() + (latin.startsWith('+') ? 1 : 0);
        const auto r = std::from_chars(b, latin.constData() + latin.size(), v.real);
        // The text is parsed as a double even for a FLOAT column, so 1e39 comes through the parse
        // and has to be stopped by the limit of the narrower type.
        const double max = in.column.type == fb::ColumnType::Float ? FLT_MAX : DBL_MAX;
        if (r.ec == std::errc::result_out_of_range || !std::isfinite(v.real) || std::fabs(v.real) > max) {
            in.Refuse("значение " + Shown(in.text) + " вне допустимого диапазона");
        }
        // The slot holds a binary fraction of so many digits: more digits than it keeps, or a
        // value too small for it, would be stored as another number than the one typed. The
        // text is taken only when what the slot holds reads back as the number typed.
        char kept[64];
        // Narrowed to float first where the slot is one, so that the text is of the stored value:
        // 16777217 typed into a FLOAT would be kept as 16777216, the digits differ, and it is
        // refused.
        const auto w = in.column.type == fb::ColumnType::Float
            ? std::to_chars(kept, kept + sizeof kept, static_cast<float>(v.real))
            : std::to_chars(kept, kept + sizeof kept, v.real);
        const std::string_view keptText(kept, static_cast<std::size_t>(w.ptr - kept));
        const Decimal typed = DecimalOf(std::string_view(latin.constData(), latin.size()));
        // A double is shown to 15 digits, which name it but are not always its shortest exact
        // text: what the cell shows of the value is taken back as that value.
        const QByteArray shown =
            in.column.type == fb::ColumnType::Float ? QByteArray() : QByteArray::number(v.real, 'g', 15);
        if (DecimalOf(keptText) != typed &&
            (shown.isEmpty() || DecimalOf(std::string_view(shown.constData(), shown.size())) != typed)) {
            in.Refuse(in.quoted + " — столько знаков поле не хранит, сохранилось бы " + std::string(keptText));
        }
        return v;
    }

    void Write(const Typed& v, const fb::Column& c, std::uint8_t* rec, MemoWriter&) const override
    {
        fb::SetDouble(c, rec, v.real);
    }

    QVariant Value(const fb::Column& c, const std::uint8_t* msg) const override
    {
        if (c.type == fb::ColumnType::Float) {
            // Widening the float directly would give 0.10000000149011612 for 0.1; going through
            // its shortest text gives the double nearest to 0.1.
            return FloatText(static_cast<float>(fb::GetDouble(c, msg))).toDouble();
        }
        return fb::GetDouble(c, msg);
    }

    QString Text(const fb::Column& c, const std::uint8_t* msg, bool) const override
    {
        if (c.type == fb::ColumnType::Float) {
            return FloatText(static_cast<float>(fb::GetDouble(c, msg)));
        }
        // Fifteen digits hide the noise of binary sums: a stored 0.30000000000000004 is shown as
        // 0.3. Parse() allows for this same format, so the two must change together.
        return QString::number(fb::GetDouble(c, msg), 'g', 15);
    }

    bool Whole(const fb::Column& c, const std::uint8_t* msg, std::int64_t& out) const override
    {
        // Rounds to the nearest, halves away from zero: 2.5 gives 3 and -2.5 gives -3. BcdKind
        // cuts the fraction off instead.
        out = static_cast<std::int64_t>(std::llround(fb::GetDouble(c, msg)));
        return true;
    }
};

// CHAR and VARCHAR: no longer than the field's characters and its bytes, in WIN1251.
class StringKind final : public Kind {
public:
    bool KeepsBlanks() const override { return true; }

    Typed Parse(const Input& in) const override
    {
        CheckWin1251(in);
        // Characters and bytes are separate limits. In a set with several bytes to a character, a
        // text can keep to the first and still exceed the second, so the encoded length is tested
        // as well.
        const auto chars = in.text.toUcs4().size();
        if (chars > in.size) {
            in.Refuse("текст длиннее " + std::to_string(in.size) + " символов (введено " + std::to_string(chars) + ")");
        }
        Typed v;
        v.bytes = fb::EncodeText(in.column, in.text);
        if (v.bytes.size() > in.column.length) {
            in.Refuse("текст не помещается в поле");
        }
        return v;
    }

    void Write(const Typed& v, const fb::Column& c, std::uint8_t* rec, MemoWriter&) const override
    {
        fb::SetText(c, rec, v.bytes);
    }

    QVariant Value(const fb::Column& c, const std::uint8_t* msg) const override
    {
        return fb::DecodeText(c, fb::GetText(c, msg));
    }

    // A grid shows CHAR without its pad.
    QString Text(const fb::Column& c, const std::uint8_t* msg, bool display) const override
    {
        QString s = fb::DecodeText(c, fb::GetText(c, msg));
        // Without display the pad stays, so the text matches the slot. Blanks at the end of a
        // VARCHAR are data and are kept in both cases.
        if (display && c.type == fb::ColumnType::Char) {
            qsizetype n = s.size();
            while (n > 0 && s[n - 1] == u' ') {
                --n;
            }
            s.truncate(n);
        }
        return s;
    }
};

// Text BLOB: any length in WIN1251. Its text lives in a blob, which the dataset reads; the slot
// alone has no value here.
class MemoKind final : public Kind {
public:
    bool KeepsBlanks() const override { return true; }

    // The text is checked here but stays a QString; there is no length to compare it with.
    Typed Parse(const Input& in) const override
    {
        CheckWin1251(in);
        Typed v;
        v.memo = in.text;
        return v;
    }

    // The slot and the text go to the MemoWriter together, so this kind does not touch the record
    // itself.
    void Write(const Typed& v, const fb::Column& c, std::uint8_t* rec, MemoWriter& memos) const override
    {
        memos.WriteMemo(c, rec, v.memo);
    }

    // Text() is inherited and turns this empty variant into an empty string.
    QVariant Value(const fb::Column&, const std::uint8_t*) const override { return {}; }
};

// DATE: dd.mm.yyyy or yyyy-mm-dd, a day that exists.
class DateKind final : public Kind {
public:
    Typed Parse(const Input& in) const override
    {
        QDate date;
        bool exists = false;
        if (!ParseDate(in.text, date, exists)) {
            in.Refuse(in.quoted + " — не дата (ожидается дд.мм.гггг)");
        }
        if (!exists) {
            in.Refuse(in.quoted + " — такой даты нет");
        }
        Typed v;
        v.date = fb::EncodeDate(date);
        return v;
    }

    void Write(const Typed& v, const fb::Column& c, std::uint8_t* rec, MemoWriter&) const override
    {
        Store(c, rec, v.date);
    }

    QVariant Value(const fb::Column& c, const std::uint8_t* msg) const override
    {
        return fb::DecodeDate(fb::LoadAs<fb::Date>(msg + c.offset));
    }

    // The format is one that ParseDate() accepts, so a shown date can be typed back unchanged.
    QString Text(const fb::Column& c, const std::uint8_t* msg, bool) const override
    {
        return fb::DecodeDate(fb::LoadAs<fb::Date>(msg + c.offset)).toString(QStringLiteral("dd.MM.yyyy"));
    }
};

// TIME: hh:mm, seconds and up to four digits of their fraction optional.
class TimeKind final : public Kind {
public:
    Typed Parse(const Input& in) const override
    {
        QTime time;
        unsigned frac = 0;
        if (!ParseTime(in.text, time, frac)) {
            in.Refuse(in.quoted + " — не время (ожидается чч:мм:сс)");
        }
        Typed v;
        // The time from ParseTime() carries whole seconds, so the fraction has to be passed beside
        // it or it would be lost.
        v.time = fb::EncodeTime(time, frac);
        return v;
    }

    void Write(const Typed& v, const fb::Column& c, std::uint8_t* rec, MemoWriter&) const override
    {
        Store(c, rec, v.time);
    }

    // A QTime is no finer than a millisecond; Text() is the reader that keeps the fourth digit.
    QVariant Value(const fb::Column& c, const std::uint8_t* msg) const override
    {
        return fb::DecodeTime(fb::LoadAs<fb::Time>(msg + c.offset));
    }

    QString Text(const fb::Column& c, const std::uint8_t* msg, bool) const override
    {
        return TimeText(fb::LoadAs<fb::Time>(msg + c.offset));
    }
};

// TIMESTAMP: a date as DATE takes it, then after a blank a time as TIME takes it (midnight
// when there is none).
class TimestampKind final : public Kind {
public:
    Typed Parse(const Input& in) const override
    {
        // Splits at the first blank. Further blanks before the time are trimmed, while a text that
        // starts with a blank has an empty date part and is refused as not a date.
        const qsizetype space = in.text.indexOf(u' ');
        const QString datePart = space < 0 ? in.text : in.text.left(space);
        const QString timePart = space < 0 ? QString() : in.text.mid(space + 1).trimmed();
        QDate date;
        bool exists = false;
        if (!ParseDate(datePart, date, exists)) {
            in.Refuse(in.quoted + " — не дата (ожидается дд.мм.гггг чч:мм:сс)");
        }
        if (!exists) {
            in.Refuse(in.quoted + " — такой даты нет");
        }
        // Stands as midnight when there is no time part, because ParseTime() is then not called.
        QTime time(0, 0);
        unsigned frac = 0;
        if (!timePart.isEmpty() && !ParseTime(timePart, time, frac)) {
            in.Refuse(in.quoted + " — не время (ожидается дд.мм.гггг чч:мм:сс)");
        }
        Typed v;
        v.date = fb::EncodeDate(date);
        v.time = fb::EncodeTime(time, frac);
        return v;
    }

    void Write(const Typed& v, const fb::Column& c, std::uint8_t* rec, MemoWriter&) const override
    {
        // Both halves are stored in one copy, so the slot does not hold a new date beside an old
        // time.
        Store(c, rec, fb::Timestamp{v.date, v.time});
    }

    QVariant Value(const fb::Column& c, const std::uint8_t* msg) const override
    {
        const auto ts = fb::LoadAs<fb::Timestamp>(msg + c.offset);
        return QDateTime(fb::DecodeDate(ts.timestamp_date), fb::DecodeTime(ts.timestamp_time));
    }

    QString Text(const fb::Column& c, const std::uint8_t* msg, bool) const override
    {
        const auto ts = fb::LoadAs<fb::Timestamp>(msg + c.offset);
        return fb::DecodeDate(ts.timestamp_date).toString(QStringLiteral("dd.MM.yyyy")) + u' ' +
            TimeText(ts.timestamp_time);
    }
};

// Anything else the server describes (BOOLEAN, binary BLOB, ...): shown, never edited.
class OtherKind final : public Kind {
public:
    // Refuse() throws, so no value is returned and there is nothing for Write() to store.
    Typed Parse(const Input& in) const override { in.Refuse("значения этого типа не редактируются"); }

    // Leaves the record's slot as it was.
    void Write(const Typed&, const fb::Column&, std::uint8_t*, MemoWriter&) const override {}

    QVariant Value(const fb::Column& c, const std::uint8_t* msg) const override
    {
        if (c.type == fb::ColumnType::Boolean) {
            return QVariant(msg[c.offset] != 0);
        }
        return {};
    }

    // Tells the kinds apart by column type, because this one object serves columns as different as
    // BOOLEAN and binary BLOB. A type it has no words for gives an empty text.
    QString Text(const fb::Column& c, const std::uint8_t* msg, bool) const override
    {
        if (c.type == fb::ColumnType::Boolean) {
            return msg[c.offset] ? QStringLiteral("True") : QStringLiteral("False");
        }
        if (c.type == fb::ColumnType::Blob) {
            return QStringLiteral("(BLOB)");
        }
        return {};
    }
};

} // namespace

// Puts who in front of the reason, so the callers word the reason alone. Parsing stops here: the
// code after a refusal relies on the check having passed.
void Input::Refuse(const std::string& why) const
{
    throw InputError(who + why);
}

// Keeps a long entry from swelling a message: 40 UTF-16 units are shown whole, and from 41 on the
// first 40 are followed by an ellipsis.
std::string Shown(const QString& text)
{
    return (text.size() > 40 ? text.left(40) + QStringLiteral("…") : text).toStdString();
}

// Serves the kinds whose text is just their value as a string: IntegerKind, BcdKind and MemoKind.
// It ignores the display flag.
QString Kind::Text(const fb::Column& c, const std::uint8_t* msg, bool) const
{
    return Value(c, msg).toString();
}

// The answer of the kinds that are not numbers; the output argument is left untouched, so a caller
// must look at the result first.
bool Kind::Whole(const fb::Column&, const std::uint8_t*, std::int64_t&) const
{
    return false;
}

// The kinds hold no state, so one object of each serves all columns, and the reference returned
// stays valid to the end of the process.
const Kind& KindOf(TFieldType type)
{
    // Made once and never destroyed: a run that ends by exit() (its display lost) still tells
    // the changes it drops from an exit handler, after static objects have begun to go.
    static const IntegerKind& integer = *new IntegerKind;
    static const BcdKind& bcd = *new BcdKind;
    static const FloatKind& real = *new FloatKind;
    static const StringKind& string = *new StringKind;
    static const MemoKind& memo = *new MemoKind;
    static const DateKind& date = *new DateKind;
    static const TimeKind& time = *new TimeKind;
    static const TimestampKind& timestamp = *new TimestampKind;
    static const OtherKind& other = *new OtherKind;
    switch (type) {
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftLargeint:
        return integer;
    case TFieldType::ftBCD:
        return bcd;
    case TFieldType::ftFloat:
        return real;
    case TFieldType::ftString:
        return string;
    case TFieldType::ftMemo:
        return memo;
    case TFieldType::ftDate:
        return date;
    case TFieldType::ftTime:
        return time;
    case TFieldType::ftDateTime:
        return timestamp;
    // The switch has no default label; a field type without a case of its own also ends at the
    // read-only kind below.
    case TFieldType::ftUnknown:
        break;
    }
    return other;
}

// The scale decides before the width does: an INTEGER with scale -2 is a NUMERIC and goes to
// BcdKind, with scale 0 to IntegerKind. BOOLEAN, DFloat and blobs that are not text become
// ftUnknown, which KindOf() maps to the kind that refuses editing.
TFieldType TypeOf(const fb::Column& c)
{
    switch (c.type) {
    case fb::ColumnType::SmallInt:
        return c.scale < 0 ? TFieldType::ftBCD : TFieldType::ftSmallint;
    case fb::ColumnType::Integer:
        return c.scale < 0 ? TFieldType::ftBCD : TFieldType::ftInteger;
    case fb::ColumnType::BigInt:
        return c.scale < 0 ? TFieldType::ftBCD : TFieldType::ftLargeint;
    case fb::ColumnType::Float:
    case fb::ColumnType::Double:
        return TFieldType::ftFloat;
    case fb::ColumnType::Char:
    case fb::ColumnType::VarChar:
        return TFieldType::ftString;
    case fb::ColumnType::Date:
        return TFieldType::ftDate;
    case fb::ColumnType::Time:
        return TFieldType::ftTime;
    case fb::ColumnType::Timestamp:
        return TFieldType::ftDateTime;
    case fb::ColumnType::Blob:
        return c.subType == 1 ? TFieldType::ftMemo : TFieldType::ftUnknown;
    default:
        return TFieldType::ftUnknown;
    }
}

// Takes the scale as a column has it, negative for digits after the point: 1250 with scale -2
// gives "12.50". A scale of 0 or more gives the integer as it stands.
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
    // There must be a digit left of the point: 5 with two decimals is padded to "005" and becomes
    // "0.05".
    if (s.size() <= digits) {
        s = QString(digits - s.size() + 1, u'0') + s;
    }
    s.insert(s.size() - digits, u'.');
    return negative ? u'-' + s : s;
}

// NULL gives an invalid variant, which a caller can tell from a zero or an empty string.
QVariant Value(const fb::Column& c, const std::uint8_t* msg)
{
    if (fb::IsNull(c, msg)) {
        return {};
    }
    return KindOf(TypeOf(c)).Value(c, msg);
}

// NULL gives an empty text, which looks the same as an empty string; where the difference matters,
// Value() or the null flag has to be asked.
QString Text(const fb::Column& c, const std::uint8_t* msg, bool display)
{
    if (fb::IsNull(c, msg)) {
        return {};
    }
    return KindOf(TypeOf(c)).Text(c, msg, display);
}

} // namespace cell
