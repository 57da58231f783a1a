// Typed access to a message's slots refuses a slot of another type instead of reading or writing
// a made-up value.
#include "platform/db/fb/Message.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Calls GetInt and SetInt on hand-built columns over a plain byte buffer, expecting text and
// double slots to be refused with the bytes unchanged and an integer slot to give back what was
// written.
TEST(MessageSlots, WholeNumberAccessToAnotherTypeIsMisuse)
{
    fb::Column text;
    text.name = QStringLiteral("TOVAR");
    text.type = fb::ColumnType::VarChar;
    text.length = 20;
    text.offset = 0;
    text.nullOffset = 24;
    fb::Column real = text;
    real.name = QStringLiteral("CENA");
    real.type = fb::ColumnType::Double;
    real.length = 8;
    std::vector<std::uint8_t> msg(32, 0x5a);
    const std::vector<std::uint8_t> before = msg;
    for (const fb::Column& c : {text, real}) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_THROW(fb::GetInt(c, msg.data()), UsageError);
        EXPECT_THROW(fb::SetInt(c, msg.data(), 7), UsageError);
        EXPECT_EQ(msg, before) << "a refused write changed the message";
    }

    fb::Column whole = text;
    whole.type = fb::ColumnType::Integer;
    whole.length = 4;
    // The value fills bytes 0 to 3. No separate call touches the null flag at offset 24, which
    // held the 0x5a filler, so IsNull below checks SetInt's handling of it too.
    fb::SetInt(whole, msg.data(), -42);
    EXPECT_EQ(fb::GetInt(whole, msg.data()), -42);
    EXPECT_FALSE(fb::IsNull(whole, msg.data()));
}

} // namespace
