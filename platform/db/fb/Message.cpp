/*
 * Turns the engine's metadata into column layouts, builds metadata back from columns, and reads
 * and writes values in a message buffer. The offsets in a column say where its value and null flag
 * lie, so a column must be used with a buffer of the layout it came from. Value setters clear the
 * null flag, while the getters do not look at it, so IsNull is asked first. Text moves as raw
 * bytes in the column's character set; DecodeText and EncodeText convert it to and from QString.
 */
#include "platform/db/fb/Message.h"

#include <cstring>
#include <string>

#include "platform/core/Errors.h"
#include "platform/db/fb/Win1251.h"

namespace fb {

namespace {

// Character set numbers as the metadata gives them. A set other than the two Unicode ones is
// handled below as one byte per character and decoded as WIN1251.
constexpr unsigned kCharsetWin1251 = 52;
constexpr unsigned kCharsetUtf8 = 4;
constexpr unsigned kCharsetUnicodeFss = 3;

// Copies bytes instead of writing through a cast pointer, so the slot needs no particular
// alignment. Callers name T outright, since its size decides how many bytes of the message are
// overwritten.
template <class T>
void Store(std::uint8_t* p, T v)
{
    std::memcpy(p, &v, sizeof v);
}

// The table of these pairs is read both ways, by TypeOfCode and by CodeOf, so a type added there
// is known in both directions.
struct TypeCode {
    ColumnType type;
    unsigned code;
};

// Every type the client's messages describe, by its code without the nullable bit.
constexpr TypeCode kTypeCodes[] = {
    {ColumnType::Char, SQL_TEXT},      {ColumnType::VarChar, SQL_VARYING},     {ColumnType::SmallInt, SQL_SHORT},
    {ColumnType::Integer, SQL_LONG},   {ColumnType::BigInt, SQL_INT64},        {ColumnType::Float, SQL_FLOAT},
    {ColumnType::Double, SQL_DOUBLE},  {ColumnType::DFloat, SQL_D_FLOAT},      {ColumnType::Date, SQL_TYPE_DATE},
    {ColumnType::Time, SQL_TYPE_TIME}, {ColumnType::Timestamp, SQL_TIMESTAMP}, {ColumnType::Blob, SQL_BLOB},
    {ColumnType::Array, SQL_ARRAY},    {ColumnType::Quad, SQL_QUAD},           {ColumnType::Boolean, SQL_BOOLEAN},
    {ColumnType::Null, SQL_NULL},
};

ColumnType TypeOfCode(unsigned code)
{
    for (const TypeCode& t : kTypeCodes) {
        if (t.code == code) {
            return t.type;
        }
    }
    // A code not in the table is no error here: FromMetadata keeps the number in otherCode, and
    // CodeOf gives it back when metadata is built from the column.
    return ColumnType::Other;
}

unsigned CodeOf(const Column& c)
{
    if (c.type == ColumnType::Other) {
        return c.otherCode;
    }
    for (const TypeCode& t : kTypeCodes) {
        if (t.type == c.type) {
            return t.code;
        }
    }
    // Reached for ColumnType::None, which has no code: such a column cannot describe a slot.
    throw UsageError("Message: a slot of column " + c.name.toStdString() + " without a type");
}

} // namespace

bool Column::IsText() const
{
    return type == ColumnType::Char || type == ColumnType::VarChar;
}

// Blob subtype 1 is text; other subtypes hold bytes without a character set to decode them by.
bool Column::IsTextBlob() const
{
    return type == ColumnType::Blob && subType == 1;
}

unsigned Column::BytesPerChar() const
{
    // The engine reserves the widest character for each position: a VARCHAR(10) in UTF8 has a
    // length of 40 bytes, so 40 / 4 gives back the 10 characters declared.
    switch (charSet) {
    case kCharsetUtf8:
        return 4;
    case kCharsetUnicodeFss:
        return 3;
    default:
        return 1;
    }
}

unsigned Column::SlotBytes() const
{
    // A VARCHAR slot starts with a two-byte count that length leaves out: length 10 takes 12
    // bytes, where a CHAR of length 10 takes 10.
    return type == ColumnType::VarChar ? length + 2 : length;
}

QDate DecodeDate(ISC_DATE d)
{
    unsigned y = 0, m = 0, day = 0;
    Util()->decodeDate(d, &y, &m, &day);
    return QDate(static_cast<int>(y), static_cast<int>(m), static_cast<int>(day));
}

QTime DecodeTime(ISC_TIME t)
{
    unsigned h = 0, m = 0, s = 0, frac = 0;
    Util()->decodeTime(t, &h, &m, &s, &frac);
    // The engine counts ten-thousandths of a second and QTime milliseconds, so 1234 becomes 123 ms
    // and the last digit is lost.
    return QTime(static_cast<int>(h), static_cast<int>(m), static_cast<int>(s), static_cast<int>(frac / 10));
}

ISC_DATE EncodeDate(const QDate& d)
{
    return Util()->encodeDate(static_cast<unsigned>(d.year()), static_cast<unsigned>(d.month()),
                              static_cast<unsigned>(d.day()));
}

// The fraction comes from frac, in ten-thousandths of a second, and not from t: for 123 ms the
// caller passes 1230, and can also pass the digit that QTime has no room for.
ISC_TIME EncodeTime(const QTime& t, unsigned frac)
{
    return Util()->encodeTime(static_cast<unsigned>(t.hour()), static_cast<unsigned>(t.minute()),
                              static_cast<unsigned>(t.second()), frac);
}

// length is in bytes, which in WIN1251 is also the number of characters. No offsets are set: they
// come from the layout of the metadata built with this column.
Column TextColumn(unsigned length)
{
    Column c;
    c.type = ColumnType::VarChar;
    c.length = length;
    c.charSet = kCharsetWin1251;
    return c;
}

MessageLayout MessageLayout::FromMetadata(Firebird::IMessageMetadata* meta)
{
    MessageLayout layout;
    Status st;
    const unsigned count = meta->getCount(&st);
    st.Check("Message::getCount");
    layout.m_columns.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        Column c;
        const char* alias = meta->getAlias(&st, i);
        const char* relation = meta->getRelation(&st, i);
        const char* field = meta->getField(&st, i);
        c.name = win1251::Decode(alias ? alias : "");
        c.relation = win1251::Decode(relation ? relation : "");
        c.field = win1251::Decode(field ? field : "");
        // A column without an alias goes by the name of its table field, so lookups by name still
        // find it.
        if (c.name.isEmpty()) {
            c.name = c.field;
        }
        // The lowest bit of the code only says that the slot may be null; without it 497 and 496
        // are both SQL_LONG and match the table.
        const unsigned code = meta->getType(&st, i) & ~1u;
        c.subType = meta->getSubType(&st, i);
        c.scale = meta->getScale(&st, i);
        c.length = meta->getLength(&st, i);
        c.charSet = meta->getCharSet(&st, i);
        c.offset = meta->getOffset(&st, i);
        c.nullOffset = meta->getNullOffset(&st, i);
        c.nullable = meta->isNullable(&st, i);
        st.Check("Message::describe");
        c.type = TypeOfCode(code);
        c.otherCode = c.type == ColumnType::Other ? code : 0;
        layout.m_columns.push_back(std::move(c));
    }
    // The length of the whole message, null flags included, and so the room that a buffer for one
    // row needs.
    layout.m_length = meta->getMessageLength(&st);
    st.Check("Message::getMessageLength");
    return layout;
}

namespace {

void SetSlotType(Firebird::IMetadataBuilder* b, Status& st, unsigned i, const Column& c)
{
    // The nullable bit is set whatever c.nullable says, so that a null can be passed in the slot;
    // whether the column accepts it is left to the server.
    b->setType(&st, i, CodeOf(c) | 1u);
    b->setSubType(&st, i, c.subType);
    b->setLength(&st, i, c.length);
    b->setCharSet(&st, i, c.charSet);
    b->setScale(&st, i, c.scale);
}

} // namespace

// Slots are numbered as the columns are, and the engine works out the offsets. Read them back with
// FromMetadata before using the columns on a buffer, since those passed in are not changed.
Ptr<Firebird::IMessageMetadata> BuildMetadata(const std::vector<Column>& columns, const char* operation)
{
    Status st;
    Ptr<Firebird::IMetadataBuilder> b(Master()->getMetadataBuilder(&st, static_cast<unsigned>(columns.size())));
    st.Check(operation);
    for (unsigned i = 0; i < columns.size(); ++i) {
        SetSlotType(b.get(), st, i, columns[i]);
        st.Check(operation);
    }
    Ptr<Firebird::IMessageMetadata> meta(b->getMetadata(&st));
    st.Check(operation);
    return meta;
}

Ptr<Firebird::IMessageMetadata> CoerceMetadata(Firebird::IMessageMetadata* meta, const std::vector<Column>& types,
                                               const char* operation)
{
    Status st;
    Ptr<Firebird::IMetadataBuilder> b(meta->getBuilder(&st));
    st.Check(operation);
    // A type of None leaves the slot as meta describes it, and so does a list shorter than the
    // message: {None, VarChar} changes slot 1 alone. The list must not be longer than the message.
    for (unsigned i = 0; i < types.size(); ++i) {
        if (types[i].type != ColumnType::None) {
            SetSlotType(b.get(), st, i, types[i]);
            st.Check(operation);
        }
    }
    Ptr<Firebird::IMessageMetadata> out(b->getMetadata(&st));
    st.Check(operation);
    return out;
}

bool IsNull(const Column& c, const std::uint8_t* msg)
{
    return LoadAs<short>(msg + c.nullOffset) != 0;
}

void SetNull(const Column& c, std::uint8_t* msg, bool null)
{
    // The engine marks null with -1, while IsNull takes a flag other than 0 for null.
    Store<short>(msg + c.nullOffset, null ? -1 : 0);
    if (null) {
        // Clears the old value, so that it does not linger behind the null flag and two null slots
        // hold the same bytes. Setting a slot to not null leaves its value bytes alone.
        std::memset(msg + c.offset, 0, c.SlotBytes());
    }
}

// Gives the stored number without applying the scale: 12.34 in a NUMERIC(9,2) column is 1234 with
// c.scale -2. After SetNull the result is 0, which only IsNull tells from a real zero.
std::int64_t GetInt(const Column& c, const std::uint8_t* msg)
{
    const std::uint8_t* p = msg + c.offset;
    switch (c.type) {
    case ColumnType::SmallInt:
        return LoadAs<std::int16_t>(p);
    case ColumnType::Integer:
        return LoadAs<std::int32_t>(p);
    case ColumnType::BigInt:
        return LoadAs<std::int64_t>(p);
    default:
        throw UsageError("fb::GetInt: column " + c.name.toStdString() + " is not a whole number (type " +
                         std::to_string(CodeOf(c)) + ")");
    }
}

// The counterpart of GetInt: v is already scaled and must fit the column's width, which is not
// checked here.
void SetInt(const Column& c, std::uint8_t* msg, std::int64_t v)
{
    std::uint8_t* p = msg + c.offset;
    switch (c.type) {
    case ColumnType::SmallInt:
        Store<std::int16_t>(p, static_cast<std::int16_t>(v));
        break;
    case ColumnType::Integer:
        Store<std::int32_t>(p, static_cast<std::int32_t>(v));
        break;
    case ColumnType::BigInt:
        Store<std::int64_t>(p, v);
        break;
    default:
        throw UsageError("fb::SetInt: column " + c.name.toStdString() + " is not a whole number (type " +
                         std::to_string(CodeOf(c)) + ")");
    }
    // Written last, so a column of the wrong type throws with the message untouched.
    Store<short>(msg + c.nullOffset, 0);
}

double GetDouble(const Column& c, const std::uint8_t* msg)
{
    if (c.type == ColumnType::Float) {
        return LoadAs<float>(msg + c.offset);
    }
    // Whatever is not Float is read as eight bytes of double, so the column must be one of the
    // two; no type check is made, unlike in GetInt.
    return LoadAs<double>(msg + c.offset);
}

void SetDouble(const Column& c, std::uint8_t* msg, double v)
{
    if (c.type == ColumnType::Float) {
        Store<float>(msg + c.offset, static_cast<float>(v));
    } else {
        Store<double>(msg + c.offset, v);
    }
    Store<short>(msg + c.nullOffset, 0);
}

// The result points into msg and is good only while that buffer lives and is not overwritten, as
// the next fetch into it would do.
std::string_view GetText(const Column& c, const std::uint8_t* msg)
{
    const char* p = reinterpret_cast<const char*>(msg + c.offset);
    if (c.type == ColumnType::VarChar) {
        // The count is held to the column's length, so a wrong one cannot lead the view past the
        // slot.
        const auto len = std::min<unsigned>(LoadAs<std::uint16_t>(msg + c.offset), c.length);
        return {p + 2, len};
    }
    // A CHAR comes with its padding: "ab" in a CHAR(4) is returned as four bytes, two of them
    // spaces.
    return {p, c.length};
}

void SetText(const Column& c, std::uint8_t* msg, std::string_view bytes)
{
    // bytes must already be in the column's character set (see EncodeText). What goes beyond the
    // length in bytes is dropped: "abcdef" in a slot of 4 is stored as "abcd".
    const auto len = static_cast<unsigned>(std::min<std::size_t>(bytes.size(), c.length));
    std::uint8_t* p = msg + c.offset;
    if (c.type == ColumnType::VarChar) {
        Store<std::uint16_t>(p, static_cast<std::uint16_t>(len));
        std::memcpy(p + 2, bytes.data(), len);
        // The rest of the slot is zeroed, so nothing of a longer earlier value remains and equal
        // texts make equal slots: "ab" in a VARCHAR(4) is the count 2, the two letters and two
        // zeros.
        std::memset(p + 2 + len, 0, c.length - len);
    } else {
        std::memcpy(p, bytes.data(), len);
        std::memset(p + len, ' ', c.length - len);
    }
    Store<short>(msg + c.nullOffset, 0);
}

void CopySlot(const Column& from, const std::uint8_t* src, const Column& to, std::uint8_t* dst)
{
    Store<short>(dst + to.nullOffset, LoadAs<short>(src + from.nullOffset));
    // The bytes go over unconverted, a VARCHAR's count included, so both columns should be of the
    // same type and character set. The smaller slot limits the copy; the flag is copied whether or
    // not the value is null.
    std::memcpy(dst + to.offset, src + from.offset, std::min(from.SlotBytes(), to.SlotBytes()));
}

QString DecodeText(const Column& c, std::string_view bytes)
{
    // UNICODE_FSS is an older form of UTF-8 and is decoded the same way. EncodeText tests the same
    // two sets, so text written for a column is read back by the same rule.
    if (c.charSet == kCharsetUtf8 || c.charSet == kCharsetUnicodeFss) {
        return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    }
    return win1251::Decode(bytes);
}

std::string EncodeText(const Column& c, const QString& text)
{
    if (c.charSet == kCharsetUtf8 || c.charSet == kCharsetUnicodeFss) {
        return text.toStdString();
    }
    return win1251::Encode(text);
}

} // namespace fb
