// The WIN1251 codec: every character of the code page round-trips, and a character it cannot
// hold is refused with a message that names it, never replaced or dropped.
#include "platform/db/fb/DatabaseError.h"
#include "platform/db/fb/Win1251.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Win1251Codec, KnownCharactersEncodeToTheirBytes)
{
    struct Case {
        QString text;
        std::string bytes;
    };
    const Case cases[] = {
        {QStringLiteral("ABC xyz 09"), "ABC xyz 09"},
        {QStringLiteral("АЯая"), "\xc0\xdf\xe0\xff"},
        {QStringLiteral("Ёё№«»€"), "\xa8\xb8\xb9\xab\xbb\x88"},
        {QStringLiteral("Ўў"), "\xa1\xa2"},
        {QString(), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(win1251::Encode(c.text), c.bytes);
        EXPECT_EQ(win1251::Decode(c.bytes), c.text);
        EXPECT_TRUE(win1251::CanEncode(c.text));
    }
}

TEST(Win1251Codec, EveryDefinedByteRoundTrips)
{
    std::string all;
    for (int b = 1; b < 256; ++b) {
        if (b != 0x98) { // the one byte the code page leaves undefined
            all.push_back(static_cast<char>(b));
        }
    }
    const QString text = win1251::Decode(all);
    ASSERT_EQ(text.size(), static_cast<qsizetype>(all.size()));
    EXPECT_FALSE(text.contains(QChar(0xFFFD)));
    EXPECT_EQ(win1251::Encode(text), all);
}

TEST(Win1251Codec, CharacterOutsideTheCodePageIsRefusedByName)
{
    struct Case {
        QString text;
        QString named;
    };
    const Case cases[] = {
        {QStringLiteral("Торт 😀"), QStringLiteral("😀")}, // outside the BMP: a surrogate pair
        {QStringLiteral("日本"), QStringLiteral("日")},
        {QStringLiteral("Œuvre"), QStringLiteral("Œ")},
        {QStringLiteral("ąb"), QStringLiteral("ą")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_FALSE(win1251::CanEncode(c.text));
        try {
            win1251::Encode(c.text);
            ADD_FAILURE() << "encoded";
        } catch (const InputError& e) {
            EXPECT_EQ(QString::fromUtf8(e.what()),
                      QStringLiteral("Символ «%1» нельзя сохранить в кодировке WIN1251").arg(c.named));
        }
    }
}

} // namespace
