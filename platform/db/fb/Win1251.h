#pragma once

#include <QString>

#include <string>
#include <string_view>

// Strict conversion between the GUI's Unicode and the connection's WIN1251 bytes (iconv, no
// transliteration). A character WIN1251 cannot hold throws InputError naming the character;
// nothing is ever replaced or dropped.
namespace win1251 {

std::string Encode(const QString& text);
QString Decode(std::string_view bytes);
// True when every character of text has a WIN1251 byte.
bool CanEncode(const QString& text);

} // namespace win1251
