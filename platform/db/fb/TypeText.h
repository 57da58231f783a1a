#pragma once

// Internal to the data layer: the SQL type that holds a message slot's values, as a declaration
// of PSQL writes it (a block's parameter or variable).

#include <QString>

#include "platform/db/fb/Message.h"

namespace fb {

// "INTEGER", "NUMERIC(18, 4)", "VARCHAR(20) CHARACTER SET WIN1251", "BLOB SUB_TYPE 1 CHARACTER SET
// UTF8"; empty when the slot's type or character set has no name here.
QString TypeText(const Column& c);

} // namespace fb
