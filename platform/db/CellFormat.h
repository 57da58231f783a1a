#pragma once

// Internal to the data layer: what one slot of a row means as a value and as text. Exact numbers
// stay scaled integers until they become text here.

#include <QString>
#include <QVariant>

#include <cstdint>

#include "platform/db/TField.h"
#include "platform/db/fb/Message.h"

namespace cell {

TFieldType TypeOf(const fb::Column& c);
// Text of a scaled integer: BcdText(1250, 2) == "12.50".
QString BcdText(std::int64_t value, int scale);
// Not for memos (their text lives in a blob); NULL gives an invalid QVariant.
QVariant Value(const fb::Column& c, const std::uint8_t* msg);
// display: what a grid shows (CHAR without its pad); else the value's plain text.
QString Text(const fb::Column& c, const std::uint8_t* msg, bool display);

} // namespace cell
