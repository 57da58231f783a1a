/*
 * A field reads and writes one column of its dataset's rows. Reads take the dataset's current row
 * and give null, empty text or 0 when there is none. Writes end in SetText or SetNull, and
 * SetValue only turns a variant into text for them. SetText first parses and checks the text into
 * a local Parsed, throwing InputError when it is bad; only then does it put the dataset into edit,
 * write d.editBuf and emit RowChanged. A refused value therefore leaves the row as it was.
 */
#include "platform/db/TField.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QTime>

#include <charconv>
#include <cfloat>
#include <cmath>
#include <limits>

#include "platform/db/CellFormat.h"
#include "platform/db/DataSetImpl.h"

namespace {

// Carries a checked value from the parsing half of SetText to the writing half. Just the members
// that fit the field's type are filled, and null overrides them all.
struct Parsed {
    bool null = false;
    std::int64_t integer = 0;
    double real = 0;
    std::string bytes;
    QString memo;
    ISC_DATE date = 0;
    ISC_TIME time = 0;
};

struct Range {
    std::int64_t min;
    std::int64_t max;
};

// The range follows the column's storage, not the field type. A decimal kept in SQL_SHORT with two
// decimals is checked as a scaled integer up to 32767, that is up to 327,67.
Range RangeOf(unsigned sqlType)
{
    switch (sqlType) {
    case SQL_SHORT:
        return {std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max()};
    case SQL_LONG:
        return {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()};
    default:
        return {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()};
    }
}

// The result tells whether the text has the shape of a date, and exists whether the calendar has
// that day. "31.02.2024" returns true with exists false, while "31/02/2024" returns false, so
// SetText can give each case its own message.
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
    exists = y >= 1 && out.isValid();
    return true;
}

// Seconds and fraction may be missing. The fraction comes back apart from out, because it has four
// digits and QTime holds only milliseconds.
bool ParseTime(const QString& s, QTime& out, unsigned& frac)
{
    static const QRegularExpression re(QStringLiteral("^(\\d{1,2}):(\\d{2})(?::(\\d{2})(?:[.,](\\d{1,4}))?)?$"));
    const auto mt = re.match(s);
    if (!mt.hasMatch()) {
        return false;
    }
    QString f = mt.captured(4);
    // Zeros are added on the right to reach ten-thousandths of a second, the unit of ISC_TIME: "5"
    // becomes 5000 and "123" becomes 1230.
    frac = f.isEmpty() ? 0 : (f + QString(4 - f.size(), u'0')).toUInt();
    out = QTime(mt.captured(1).toInt(), mt.captured(2).toInt(), mt.captured(3).isEmpty() ? 0 : mt.captured(3).toInt());
    // The pattern checks only the digits' layout; this refuses hours or minutes out of range, such
    // as 25:00 or 12:75.
    return out.isValid();
}

} // namespace

// The index names the same column in the dataset's calls and in d.layout, so it must stay in step
// with that layout.
TField::TField(TIBCustomDataSet* dataSet, int index) : m_dataSet(dataSet), m_index(index) {}

TField::~TField() = default;

// scale is a positive count of decimals: SetText pads a fraction to it and AsLargeInt divides by
// ten that many times. size limits a string field in characters, not bytes.
void TField::Describe(const QString& name, TFieldType type, int size, int scale, bool fixed, bool required)
{
    m_name = name;
    m_type = type;
    m_size = size;
    m_scale = scale;
    m_fixed = fixed;
    m_required = required;
}

bool TField::IsNull() const
{
    const int row = m_dataSet->CurrentRow();
    return row < 0 || m_dataSet->IsNull(row, m_index);
}

QVariant TField::Value() const
{
    const int row = m_dataSet->CurrentRow();
    return row < 0 ? QVariant() : m_dataSet->Value(row, m_index);
}

QString TField::DisplayText() const
{
    const int row = m_dataSet->CurrentRow();
    return row < 0 ? QString() : m_dataSet->DisplayText(row, m_index);
}

QString TField::AsString() const
{
    const int row = m_dataSet->CurrentRow();
    if (row < 0) {
        return {};
    }
    auto& d = *m_dataSet->d;
    const fb::Column& c = d.layout.At(static_cast<std::size_t>(m_index));
    // The text of a blob is asked from the dataset by row number; cell::Text below gets only the
    // column and the record's bytes.
    if (c.IsTextBlob()) {
        return m_dataSet->DisplayText(row, m_index);
    }
    return cell::Text(c, d.Values(row), false);
}

// NULL and a missing row both give 0, so a caller who must tell them from a stored zero has to ask
// IsNull first.
qint64 TField::AsLargeInt() const
{
    const int row = m_dataSet->CurrentRow();
    if (row < 0 || IsNull()) {
        return 0;
    }
    auto& d = *m_dataSet->d;
    const fb::Column& c = d.layout.At(static_cast<std::size_t>(m_index));
    const std::uint8_t* rec = d.Values(row);
    switch (m_type) {
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftLargeint:
        return fb::GetInt(c, rec);
    case TFieldType::ftBCD: {
        std::int64_t v = fb::GetInt(c, rec);
        // The stored integer is scaled, and division drops the decimals toward zero: with scale 2,
        // 1999 (19,99) gives 19 and -1999 gives -19.
        for (int i = 0; i < m_scale; ++i) {
            v /= 10;
        }
        return v;
    }
    case TFieldType::ftFloat:
        // Unlike the decimal case this rounds, halves away from zero: 2.5 gives 3 and -2.5 gives
        // -3.
        return static_cast<qint64>(std::llround(fb::GetDouble(c, rec)));
    default:
        // Other types go through their text; one that is not a whole number gives 0.
        return AsString().trimmed().toLongLong();
    }
}

void TField::CheckWritable() const
{
    if (m_readOnly) {
        throw InputError("Поле «" + m_name.toStdString() +
                         "» только для чтения: набор данных не записывает его на сервер");
    }
}

// Dates and times are written out in the forms that ParseDate and ParseTime read, so a value set
// from code passes the same checks as typed text.
void TField::SetValue(const QVariant& value)
{
    CheckWritable();
    if (!value.isValid() || value.isNull()) {
        SetNull();
        return;
    }
    switch (value.typeId()) {
    case QMetaType::QDate:
        SetText(value.toDate().toString(QStringLiteral("dd.MM.yyyy")));
        return;
    case QMetaType::QTime:
        // Milliseconds come out as three digits, which ParseTime pads to four: 17 ms is written
        // "017" and read as 170 ten-thousandths.
        SetText(value.toTime().toString(QStringLiteral("HH:mm:ss.zzz")));
        return;
    case QMetaType::QDateTime:
        SetText(value.toDateTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss.zzz")));
        return;
    case QMetaType::Double:
    case QMetaType::Float:
        SetText(QString::number(value.toDouble(), 'g', 17));
        return;
    default:
        SetText(value.toString());
    }
}

// Both checks come before Edit, so a closed dataset or a read-only field throws without putting
// the row into edit.
void TField::SetNull()
{
    auto& d = *m_dataSet->d;
    m_dataSet->CheckActive("SetNull");
    CheckWritable();
    // A row already in edit or insert is not put into edit again, so several fields can be set one
    // after another in the same buffer.
    if (d.state != TDataSetState::dsEdit && d.state != TDataSetState::dsInsert) {
        m_dataSet->Edit();
    }
    d.editTouched = true;
    fb::SetNull(d.layout.At(static_cast<std::size_t>(m_index)), d.editBuf.data(), true);
    // The signal names the row being edited, whose buffer has just changed.
    emit m_dataSet->RowChanged(d.editRow);
}

void TField::SetText(const QString& input)
{
    m_dataSet->CheckActive("SetText");
    CheckWritable();
    auto& d = *m_dataSet->d;
    const fb::Column& c = d.layout.At(static_cast<std::size_t>(m_index));
    const std::string who = "Поле «" + m_name.toStdString() + "»: ";
    // what the user typed is quoted in the message, but a long paste only by its start: the
    // message must stay readable in a message box
    auto shown = [](const QString& t) {
        return (t.size() > 40 ? t.left(40) + QStringLiteral("…") : t).toStdString();
    };
    const std::string quoted = "«" + shown(input) + "»";
    // This always throws, so the code after each check can rely on the check having passed.
    auto refuse = [&](const std::string& why) { throw InputError(who + why); };

    Parsed v;
    // Text keeps its blanks; other kinds are read without them. An emptied cell means NULL for
    // every kind, and so does text of blanks alone where a value is required: the required check
    // at Post then refuses it instead of storing blanks as a name or a note.
    const bool isText = m_type == TFieldType::ftString || m_type == TFieldType::ftMemo;
    const QString text = isText ? input : input.trimmed();
    // Blanks alone in a text field that is not required are stored as typed; in a numeric or date
    // field the trimming has already made them empty, hence NULL.
    if (text.isEmpty() || (isText && m_required && input.trimmed().isEmpty())) {
        v.null = true;
    } else {
        switch (m_type) {
        case TFieldType::ftSmallint:
        case TFieldType::ftInteger:
        case TFieldType::ftLargeint: {
            // The whole text has to match, because from_chars stops at the first foreign character
            // and its end position is not looked at: "12abc" would otherwise pass as 12.
            static const QRegularExpression re(QStringLiteral("^[+-]?\\d+$"));
            if (!re.match(text).hasMatch()) {
                refuse(quoted + " — не целое число");
            }
            const QByteArray latin = text.toLatin1();
            // from_chars accepts a minus but no plus, so a leading plus is stepped over.
            const char* b = latin.constData() + (latin.startsWith('+') ? 1 : 0);
            const auto r = std::from_chars(b, latin.constData() + latin.size(), v.integer);
            const Range range = RangeOf(c.type);
            // Both tests are needed. On overflow of 64 bits from_chars leaves v.integer at 0,
            // which the comparison alone would accept; 40000 for an SQL_SHORT column parses well
            // and is caught only by the comparison.
            if (r.ec == std::errc::result_out_of_range || v.integer < range.min || v.integer > range.max) {
                refuse("значение " + shown(text) + " вне допустимого диапазона (от " +
                       std::to_string(range.min) + " до " + std::to_string(range.max) + ")");
            }
            break;
        }
        case TFieldType::ftBCD: {
            // Decimals are read as digits and never pass through a double, so no binary rounding
            // gets in. Either side of the separator may be empty, as in "5," or ",5"; the pattern
            // also lets a lone sign or separator through, which the next check refuses.
            static const QRegularExpression re(QStringLiteral("^([+-])?(\\d*)(?:[.,](\\d*))?$"));
            const auto mt = re.match(text);
            const QString whole = mt.captured(2);
            QString frac = mt.captured(3);
            if (!mt.hasMatch() || (whole.isEmpty() && frac.isEmpty())) {
                refuse(quoted + " — не число");
            }
            // Surplus zeros do not count as extra decimals: with scale 2, "1,2300" is cut to
            // "1,23", but "1,234" is refused and not rounded.
            while (frac.size() > m_scale && frac.endsWith(u'0')) {
                frac.chop(1);
            }
            if (frac.size() > m_scale) {
                refuse(quoted + " — не больше " + std::to_string(m_scale) + " знаков после запятой");
            }
            // Padding makes the joined digits the scaled integer: with scale 2, "12,5" becomes
            // "12" and "50", stored as 1250.
            frac += QString(m_scale - frac.size(), u'0');
            // With scale 0 the text ",0" has lost all its digits by now, and from_chars needs at
            // least one.
            const QString digits = (whole + frac).isEmpty() ? QStringLiteral("0") : whole + frac;
            const QByteArray latin = digits.toLatin1();
            std::uint64_t magnitude = 0;
            const auto r = std::from_chars(latin.constData(), latin.constData() + latin.size(), magnitude);
            const bool negative = mt.captured(1) == QLatin1String("-");
            const Range range = RangeOf(c.type);
            // The negative side reaches one further than the positive: for SQL_SHORT the limit is
            // 32768 with a minus and 32767 without. Unsigned subtraction gets this even for the
            // 64-bit minimum, whose negation does not fit a signed integer.
            const std::uint64_t limit = negative ? 0 - static_cast<std::uint64_t>(range.min)
                                                 : static_cast<std::uint64_t>(range.max);
            if (r.ec == std::errc::result_out_of_range || magnitude > limit) {
                refuse("значение " + shown(text) + " вне допустимого диапазона (от " +
                       cell::BcdText(range.min, -m_scale).toStdString() + " до " +
                       cell::BcdText(range.max, -m_scale).toStdString() + ")");
            }
            v.integer = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
            break;
        }
        case TFieldType::ftFloat: {
            static const QRegularExpression re(QStringLiteral("^[+-]?(\\d+[.,]?\\d*|[.,]\\d+)([eE][+-]?\\d+)?$"));
            if (!re.match(text).hasMatch()) {
                refuse(quoted + " — не число");
            }
            // from_chars knows only the point as decimal separator, whatever the locale.
            QByteArray latin = text.toLatin1().replace(',', '.');
            const char* b = latin.constData() + (latin.startsWith('+') ? 1 : 0);
            const auto r = std::from_chars(b, latin.constData() + latin.size(), v.real);
            // A number may fit a double and still be too large for the column: 1e39 is refused for
            // SQL_FLOAT.
            const double max = c.type == SQL_FLOAT ? FLT_MAX : DBL_MAX;
            if (r.ec == std::errc::result_out_of_range || !std::isfinite(v.real) || std::fabs(v.real) > max) {
                refuse("значение " + shown(text) + " вне допустимого диапазона");
            }
            break;
        }
        case TFieldType::ftString:
        case TFieldType::ftMemo: {
            // The text is walked by code points, so a character that takes two UTF-16 units is
            // tested and shown in the message as one.
            for (const char32_t ch : text.toUcs4()) {
                const QString one = QString::fromUcs4(&ch, 1);
                if (!win1251::CanEncode(one)) {
                    refuse("символ «" + one.toStdString() + "» нельзя сохранить в кодировке WIN1251");
                }
            }
            // A memo has no length limit here and leaves the switch before the checks of size and
            // bytes.
            if (m_type == TFieldType::ftMemo) {
                v.memo = text;
                break;
            }
            // Characters are counted as code points, the same way as they were tested, and not as
            // QString units.
            const auto chars = text.toUcs4().size();
            if (chars > m_size) {
                refuse("текст длиннее " + std::to_string(m_size) + " символов (введено " + std::to_string(chars) + ")");
            }
            v.bytes = fb::EncodeText(c, text);
            // The limit in characters does not settle the size in bytes, so the encoded text is
            // also measured against the column's room in the record.
            if (v.bytes.size() > c.length) {
                refuse("текст не помещается в поле");
            }
            break;
        }
        case TFieldType::ftDate: {
            QDate date;
            bool exists = false;
            if (!ParseDate(text, date, exists)) {
                refuse(quoted + " — не дата (ожидается дд.мм.гггг)");
            }
            if (!exists) {
                refuse(quoted + " — такой даты нет");
            }
            v.date = fb::EncodeDate(date);
            break;
        }
        case TFieldType::ftTime: {
            QTime time;
            unsigned frac = 0;
            if (!ParseTime(text, time, frac)) {
                refuse(quoted + " — не время (ожидается чч:мм:сс)");
            }
            v.time = fb::EncodeTime(time, frac);
            break;
        }
        case TFieldType::ftDateTime: {
            // The first blank parts date from time, and further blanks are trimmed off the time. A
            // date alone is accepted and means midnight.
            const qsizetype space = text.indexOf(u' ');
            const QString datePart = space < 0 ? text : text.left(space);
            const QString timePart = space < 0 ? QString() : text.mid(space + 1).trimmed();
            QDate date;
            bool exists = false;
            if (!ParseDate(datePart, date, exists)) {
                refuse(quoted + " — не дата (ожидается дд.мм.гггг чч:мм:сс)");
            }
            if (!exists) {
                refuse(quoted + " — такой даты нет");
            }
            QTime time(0, 0);
            unsigned frac = 0;
            if (!timePart.isEmpty() && !ParseTime(timePart, time, frac)) {
                refuse(quoted + " — не время (ожидается дд.мм.гггг чч:мм:сс)");
            }
            v.date = fb::EncodeDate(date);
            v.time = fb::EncodeTime(time, frac);
            break;
        }
        case TFieldType::ftUnknown:
            refuse("значения этого типа не редактируются");
        }
    }

    // The text is good: only now does the row go into edit and change.
    if (d.state != TDataSetState::dsEdit && d.state != TDataSetState::dsInsert) {
        m_dataSet->Edit();
    }
    d.editTouched = true;
    std::uint8_t* rec = d.editBuf.data();
    // NULL needs no value of the field's type, so it is handled before the switch.
    if (v.null) {
        fb::SetNull(c, rec, true);
    } else {
        switch (m_type) {
        case TFieldType::ftSmallint:
        case TFieldType::ftInteger:
        case TFieldType::ftLargeint:
        case TFieldType::ftBCD:
            fb::SetInt(c, rec, v.integer);
            break;
        case TFieldType::ftFloat:
            fb::SetDouble(c, rec, v.real);
            break;
        case TFieldType::ftString:
            fb::SetText(c, rec, v.bytes);
            break;
        case TFieldType::ftMemo:
            d.SetMemo(c, rec, v.memo);
            break;
        case TFieldType::ftDate:
            // The value is copied as bytes, which needs no alignment at c.offset. The copy does
            // not touch the null flag, so it is cleared separately; otherwise a column that was
            // NULL would go on reading as NULL.
            std::memcpy(rec + c.offset, &v.date, sizeof v.date);
            fb::SetNull(c, rec, false);
            break;
        case TFieldType::ftTime:
            std::memcpy(rec + c.offset, &v.time, sizeof v.time);
            fb::SetNull(c, rec, false);
            break;
        case TFieldType::ftDateTime: {
            // Date and time are stored together as one timestamp, the date first.
            ISC_TIMESTAMP ts{v.date, v.time};
            std::memcpy(rec + c.offset, &ts, sizeof ts);
            fb::SetNull(c, rec, false);
            break;
        }
        // Nothing to write: a value for this type has already been refused above.
        case TFieldType::ftUnknown:
            break;
        }
    }
    emit m_dataSet->RowChanged(d.editRow);
}
