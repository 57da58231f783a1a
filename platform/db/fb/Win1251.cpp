#include "platform/db/fb/Win1251.h"

#include "platform/db/fb/DatabaseError.h"

#include <iconv.h>

#include <array>
#include <stdexcept>

namespace {

// Both directions go through tables that iconv fills once: the code page is a fixed 256-entry
// map, and one iconv call per value would cost more than the rest of a fetch.
struct Tables {
    std::array<char16_t, 256> toUnicode{};          // 0 for the one byte WIN1251 leaves undefined
    std::array<unsigned char, 65536> fromUnicode{}; // 0: not representable (except U+0000)

    Tables()
    {
        iconv_t cd = iconv_open("UTF-16LE", "WINDOWS-1251");
        if (cd == reinterpret_cast<iconv_t>(-1)) {
            throw std::runtime_error("iconv: WINDOWS-1251 is not available");
        }
        for (int b = 1; b < 256; ++b) {
            char in = static_cast<char>(b);
            unsigned char out[4] = {};
            char* inp = &in;
            char* outp = reinterpret_cast<char*>(out);
            size_t inLeft = 1;
            size_t outLeft = sizeof out;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            if (iconv(cd, &inp, &inLeft, &outp, &outLeft) != static_cast<size_t>(-1) && outLeft == 2) {
                const char16_t u = static_cast<char16_t>(out[0] | (out[1] << 8));
                toUnicode[b] = u;
                fromUnicode[u] = static_cast<unsigned char>(b);
            }
        }
        iconv_close(cd);
    }
};

const Tables& tables()
{
    // never destroyed: text may still be encoded for the log from an exit handler
    static const Tables& t = *new Tables;
    return t;
}

// The character at i (a whole surrogate pair when there is one), for the message.
QString characterAt(const QString& text, qsizetype i)
{
    if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
        return text.mid(i, 2);
    }
    return text.mid(i, 1);
}

} // namespace

namespace win1251 {

std::string Encode(const QString& text)
{
    const Tables& t = tables();
    std::string out;
    out.resize(static_cast<size_t>(text.size()));
    const char16_t* p = reinterpret_cast<const char16_t*>(text.utf16());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = p[i];
        if (u < 0x80) {
            out[static_cast<size_t>(i)] = static_cast<char>(u);
            continue;
        }
        const unsigned char b = t.fromUnicode[u];
        if (b == 0) {
            throw InputError(QStringLiteral("Символ «%1» нельзя сохранить в кодировке WIN1251")
                                 .arg(characterAt(text, i))
                                 .toStdString());
        }
        out[static_cast<size_t>(i)] = static_cast<char>(b);
    }
    return out;
}

QString Decode(std::string_view bytes)
{
    const Tables& t = tables();
    QString out(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
    char16_t* p = reinterpret_cast<char16_t*>(out.data());
    for (size_t i = 0; i < bytes.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            p[i] = b;
        } else {
            // The server never sends the undefined byte for WIN1251 text; show it, do not drop it.
            const char16_t u = t.toUnicode[b];
            p[i] = u != 0 ? u : u'\uFFFD';
        }
    }
    return out;
}

bool CanEncode(const QString& text)
{
    const Tables& t = tables();
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 0x80 && t.fromUnicode[u] == 0) {
            return false;
        }
    }
    return true;
}

} // namespace win1251
