#pragma once

// Internal to the data layer: the layout of one Firebird message (the bytes of a row or of a
// statement's parameters) and typed access to its slots. A row of a dataset is kept as exactly
// such a message, so fetching copies bytes and writing parameters copies slots.

#include <QDate>
#include <QString>
#include <QTime>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/fb/Status.h"

namespace fb {

// What a slot holds, in the data layer's own words: the client's numeric codes stay in fb/.
enum class ColumnType : std::uint8_t {
    None,     // not set: CoerceMetadata keeps such a slot as the statement has it
    Char,     // CHAR(n), padded with spaces
    VarChar,  // VARCHAR(n): two bytes of length, then the bytes
    SmallInt, // the three integers carry the column's scale (NUMERIC and DECIMAL)
    Integer,
    BigInt,
    Float,
    Double,
    DFloat, // the old VAX double, read as a double
    Date,
    Time,
    Timestamp,
    Blob,  // the slot holds the blob's id
    Array, // the slot holds the array's id
    Quad,
    Boolean,
    Null,  // the type of a bare NULL or an untyped parameter
    Other, // a type of a newer engine: carried through as it came, never read as a value
};

struct Column {
    QString name;     // the alias, as the select names the column
    QString relation; // the table it comes from, if any
    QString field;    // the column's own name in that table
    ColumnType type = ColumnType::None;
    int subType = 0;
    int scale = 0;
    unsigned length = 0; // bytes of the value (without the VARCHAR length prefix)
    unsigned charSet = 0;
    unsigned offset = 0;
    unsigned nullOffset = 0;
    bool nullable = true;
    unsigned otherCode = 0; // the client's own code of an Other slot, kept for fb/ to pass on

    bool IsText() const; // CHAR or VARCHAR
    bool IsTextBlob() const;
    unsigned BytesPerChar() const;
    // Bytes the slot takes in the message (value only).
    unsigned SlotBytes() const;
};

// The description of a message's slots, owned, as the statements take it.
using Metadata = Ptr<Firebird::IMessageMetadata>;
// The engine's dates and times as a slot holds them.
using Date = ISC_DATE;
using Time = ISC_TIME;
using Timestamp = ISC_TIMESTAMP;

// A VARCHAR slot of length bytes in the connection's character set (WIN1251): a parameter that
// carries a name or a text.
Column TextColumn(unsigned length);

// The columns of one message and its total length.
class MessageLayout {
public:
    MessageLayout() = default;
    // Reads the layout the metadata describes.
    static MessageLayout FromMetadata(Firebird::IMessageMetadata* meta);

    const std::vector<Column>& Columns() const { return m_columns; }
    const Column& At(std::size_t i) const { return m_columns[i]; }
    std::size_t Count() const { return m_columns.size(); }
    unsigned Length() const { return m_length; }

private:
    std::vector<Column> m_columns;
    unsigned m_length = 0;
};

// Builds metadata for a message whose slots have the types of the given columns (offsets are the
// builder's; read them back with MessageLayout::FromMetadata).
Ptr<Firebird::IMessageMetadata> BuildMetadata(const std::vector<Column>& columns, const char* operation);
// Metadata like meta, with the listed slots given other types (for coercing a statement's output
// to the types of our rows). types[i].type == ColumnType::None keeps slot i.
Ptr<Firebird::IMessageMetadata> CoerceMetadata(Firebird::IMessageMetadata* meta, const std::vector<Column>& types,
                                               const char* operation);

// Typed access to a slot of a message.
bool IsNull(const Column& c, const std::uint8_t* msg);
void SetNull(const Column& c, std::uint8_t* msg, bool null);
std::int64_t GetInt(const Column& c, const std::uint8_t* msg); // SMALLINT/INTEGER/BIGINT, scaled
void SetInt(const Column& c, std::uint8_t* msg, std::int64_t v);
double GetDouble(const Column& c, const std::uint8_t* msg); // FLOAT/DOUBLE
void SetDouble(const Column& c, std::uint8_t* msg, double v);
std::string_view GetText(const Column& c, const std::uint8_t* msg);       // bytes as stored
void SetText(const Column& c, std::uint8_t* msg, std::string_view bytes); // CHAR pads with spaces
// A value of type T from the bytes of its slot, which a message need not align for T.
template <class T>
T LoadAs(const std::uint8_t* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
// Copies one slot (value and null flag) between messages of possibly different layouts but the
// same slot type.
void CopySlot(const Column& from, const std::uint8_t* src, const Column& to, std::uint8_t* dst);

// Dates and times as the engine stores them, and back. A time's fraction is in units of 100 µs;
// decoded, it keeps milliseconds.
QDate DecodeDate(ISC_DATE d);
QTime DecodeTime(ISC_TIME t);
ISC_DATE EncodeDate(const QDate& d);
ISC_TIME EncodeTime(const QTime& t, unsigned frac);

// Text of a column's bytes in the charset the column declares (WIN1251 unless UTF8 or
// UNICODE_FSS), and back.
QString DecodeText(const Column& c, std::string_view bytes);
std::string EncodeText(const Column& c, const QString& text);

} // namespace fb
