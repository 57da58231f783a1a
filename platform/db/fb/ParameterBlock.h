#pragma once

// Internal to the data layer (and the tools' and tests' attachments): the one builder of the
// client's parameter blocks, for a connection (attach or create) and for a transaction. Items are
// named as the client's constants are, without their prefix: isc_dpb_user_name is "user_name",
// isc_tpb_read_committed is "read_committed". Callers never spell the bytes or the tags.

#include <string>
#include <string_view>

namespace fb {

class ParameterBlock {
public:
    enum class Kind { Connection, Transaction };

    explicit ParameterBlock(Kind kind);
    // A transaction's block from its options, e.g. {"read_committed", "rec_version", "nowait"}.
    static std::string Transaction(std::initializer_list<std::string_view> options);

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
