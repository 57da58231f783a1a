#pragma once

// Internal to the data layer: what one slot of a row means, kind by kind (integers, exact
// numbers, floats, strings, memos, dates, times, timestamps). Each kind of field is one class
// here that owns all of it: how text typed into the field is checked and what it says when it
// refuses it, how the checked value is written into a record, and how a slot reads as a value and
// as text. Exact numbers stay scaled integers until they become text here.

#include <QString>
#include <QVariant>

#include <cstdint>
#include <string>

#include "platform/db/fields/TField.h"
#include "platform/db/fb/Message.h"

namespace cell {

TFieldType TypeOf(const fb::Column& c);
// Text of a scaled integer: BcdText(1250, 2) == "12.50".
QString BcdText(std::int64_t value, int scale);
// Not for memos (their text lives in a blob); NULL gives an invalid QVariant.
QVariant Value(const fb::Column& c, const std::uint8_t* msg);
// display: what a grid shows (CHAR without its pad); else the value's plain text.
QString Text(const fb::Column& c, const std::uint8_t* msg, bool display);

// A text typed into a field, as its kind reads it, and how a refusal names it.
struct Input {
    QString text; // never empty; without its surrounding blanks unless the kind keeps them
    const fb::Column& column;
    int size;           // characters, for strings
    int scale;          // digits after the point, for exact numbers
    std::string who;    // "Поле «NAME»: "
    std::string quoted; // the text as typed, in «», a long paste only by its start

    // Throws InputError: the field's name and why.
    [[noreturn]] void Refuse(const std::string& why) const;
};

// A text as a refusal quotes it: a long paste only by its start, so that the message stays
// readable in a message box.
std::string Shown(const QString& text);

// A checked value, between its parse and its write: the kind that parsed it fills its part.
struct Typed {
    std::int64_t integer = 0;
    double real = 0;
    std::string bytes;
    QString memo;
    fb::Date date = 0;
    fb::Time time = 0;
};

// Where the text of an edited memo is kept until it is written: the record only refers to it.
class MemoWriter {
public:
    virtual void WriteMemo(const fb::Column& c, std::uint8_t* rec, const QString& text) = 0;

protected:
    ~MemoWriter() = default;
};

class Kind {
public:
    virtual ~Kind() = default;

    // Text fields take what is typed with its blanks; the others read it without them.
    virtual bool KeepsBlanks() const { return false; }
    // Checks a text; throws InputError (Input::Refuse) saying why it is refused.
    virtual Typed Parse(const Input& in) const = 0;
    // Stores what Parse gave into the slot of rec, which is then not null.
    virtual void Write(const Typed& v, const fb::Column& c, std::uint8_t* rec, MemoWriter& memos) const = 0;

    // A slot that is not null, as a value and as text (see cell::Value and cell::Text).
    virtual QVariant Value(const fb::Column& c, const std::uint8_t* msg) const = 0;
    virtual QString Text(const fb::Column& c, const std::uint8_t* msg, bool display) const;
    // A slot that is not null as a whole number; false when the kind is no number (the value is
    // then read from its text).
    virtual bool Whole(const fb::Column& c, const std::uint8_t* msg, std::int64_t& out) const;
};

const Kind& KindOf(TFieldType type);

} // namespace cell
