#pragma once

// Internal to the data layer (and the tools' and tests' attachments): the one builder of the
// client's parameter blocks, for a connection (attach or create) and for a transaction. Items are
// named as the client's constants are, without their prefix: isc_dpb_user_name is "user_name",
// isc_tpb_read_committed is "read_committed". Callers never spell the bytes or the tags.

#include <QStringList>

#include <functional>
#include <string>
#include <string_view>

namespace fb {

class ParameterBlock {
public:
    enum class Kind { Connection, Transaction };

    explicit ParameterBlock(Kind kind);
    // A transaction's block from its options, e.g. {"read_committed", "rec_version", "nowait"}.
    static std::string Transaction(std::initializer_list<std::string_view> options);

    // What a connection's block holds besides its parameter lines.
    struct ConnectionSettings {
        int dialect = 3;
        // A plain path: only the embedded engine may open it, never a server that holds the file.
        bool embeddedOnly = false;
        // Over a network: how long the client waits for a server's first answer.
        int connectTimeoutSeconds = 0;
        // The one character set a connection takes; its lc_ctype line may only repeat it.
        const char* charset = "WIN1251";
        // A value's bytes in that character set, and whether it holds every character of one.
        std::function<std::string(const QString&)> encode;
        std::function<bool(const QString&)> canEncode;
        // The password's bytes when its line has no value; empty: none is sent.
        std::function<std::string()> configuredPassword;
        // Each byte of the password as '*' (a block to show, never to send).
        bool maskPassword = false;
    };
    // A connection's block from its parameter lines, "key=value" in their order: user_name
    // (required: without it the embedded engine would work as the operating-system user),
    // password, lc_ctype (added when missing), sql_role_name; keys in any case. Any other line is
    // refused with UsageError, which never quotes the line (it might be a mistyped password).
    // secret gets the password's bytes as sent (empty when none is).
    static std::string Connection(const QStringList& lines, const ConnectionSettings& settings, std::string* secret);

    // Whether the block of this kind knows the item.
    static bool Knows(Kind kind, std::string_view name);

    // An item alone (a transaction's options). Every Add throws UsageError for a name the kind
    // does not know or a value it does not take.
    ParameterBlock& Add(std::string_view name);
    // An item with a string value: at most 255 bytes.
    ParameterBlock& Add(std::string_view name, std::string_view value);
    // An item with a whole number (four bytes, low byte first).
    ParameterBlock& Add(std::string_view name, int value);

    const std::string& Bytes() const { return m_bytes; }

private:
    unsigned char Tag(std::string_view name, int valueType) const;

    Kind m_kind;
    std::string m_bytes;
};

} // namespace fb
