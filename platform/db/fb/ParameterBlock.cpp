/*
 * Builds the byte strings that the Firebird client takes as connection and transaction parameters.
 * Two tables tie each item's name to its tag and to the kind of value it takes, and every Add
 * looks its name up there through Tag, so a wrong name or kind throws before a byte is appended.
 * The block starts with a version byte and grows in the order of the calls. Connection turns
 * "key=value" lines into such a block, adds what the settings demand, and hands the password's
 * bytes back separately.
 */
#include "platform/db/fb/ParameterBlock.h"

#include <firebird/Interface.h>

#include <algorithm>
#include <array>
#include <string>

#include "platform/core/Errors.h"

namespace fb {

namespace {

// Tag receives this as a plain int, because the header cannot name a type that is local to this
// file.
enum ValueType { kNone, kString, kInt };

struct Item {
    const char* name;
    unsigned char tag;
    ValueType value;
};

// Items a connection block may carry. Connection accepts fewer keys in its lines than this table
// holds; the others are reached through Add.
constexpr std::array<Item, 10> kConnectionItems{{
    {"user_name", isc_dpb_user_name, kString},
    {"password", isc_dpb_password, kString},
    {"lc_ctype", isc_dpb_lc_ctype, kString},
    {"sql_role_name", isc_dpb_sql_role_name, kString},
    {"sql_dialect", isc_dpb_sql_dialect, kInt},
    {"config", isc_dpb_config, kString},
    {"connect_timeout", isc_dpb_connect_timeout, kInt},
    // creating a database
    {"page_size", isc_dpb_page_size, kInt},
    {"set_db_charset", isc_dpb_set_db_charset, kString},
    {"set_db_sql_dialect", isc_dpb_set_db_sql_dialect, kInt},
}};

constexpr std::array<Item, 12> kTransactionItems{{
    {"consistency", isc_tpb_consistency, kNone},
    {"concurrency", isc_tpb_concurrency, kNone},
    {"read_committed", isc_tpb_read_committed, kNone},
    {"rec_version", isc_tpb_rec_version, kNone},
    {"no_rec_version", isc_tpb_no_rec_version, kNone},
    {"wait", isc_tpb_wait, kNone},
    {"nowait", isc_tpb_nowait, kNone},
    {"read", isc_tpb_read, kNone},
    {"write", isc_tpb_write, kNone},
    {"no_auto_undo", isc_tpb_no_auto_undo, kNone},
    {"ignore_limbo", isc_tpb_ignore_limbo, kNone},
    {"autocommit", isc_tpb_autocommit, kNone},
}};

const Item* Find(ParameterBlock::Kind kind, std::string_view name)
{
    // Generic because the two tables differ in length and so in type. Names are compared exactly,
    // case included.
    auto search = [&](const auto& items) -> const Item* {
        for (const Item& item : items) {
            if (name == item.name) {
                return &item;
            }
        }
        return nullptr;
    };
    return kind == ParameterBlock::Kind::Connection ? search(kConnectionItems) : search(kTransactionItems);
}

} // namespace

// The version byte must come first and depends on the kind; items are only ever appended after it.
ParameterBlock::ParameterBlock(Kind kind)
    : m_kind(kind), m_bytes(1, static_cast<char>(kind == Kind::Connection ? isc_dpb_version1 : isc_tpb_version3))
{
}

std::string ParameterBlock::Transaction(std::initializer_list<std::string_view> options)
{
    ParameterBlock block(Kind::Transaction);
    for (std::string_view option : options) {
        block.Add(option);
    }
    return block.Bytes();
}

std::string ParameterBlock::Connection(const QStringList& lines, const ConnectionSettings& settings,
                                       std::string* secret)
{
    // The lines a connection understands. All are strings.
    constexpr std::array<const char*, 4> kLineKeys{{"user_name", "password", "lc_ctype", "sql_role_name"}};
    const std::string op = "ParameterBlock::Connection: ";
    // Checks the length ahead of Add, which has the same limit, so that the error carries this
    // function's prefix.
    auto addString = [&](ParameterBlock& block, const char* key, const std::string& value) {
        if (value.size() > 255) {
            throw UsageError(op + "the value of " + key + " is too long");
        }
        block.Add(key, value);
    };
    ParameterBlock dpb(Kind::Connection);
    // Cleared up front, so that lines without a password leave it empty whatever the caller passed
    // in.
    secret->clear();
    bool haveUser = false;
    bool haveCharset = false;
    for (const QString& raw : lines) {
        if (raw.trimmed().isEmpty()) {
            continue;
        }
        const qsizetype eq = raw.indexOf(QLatin1Char('='));
        const QString key = (eq < 0 ? raw : raw.left(eq)).trimmed().toLower();
        // Only the first '=' splits the line, and the value is not trimmed: "password=a=b " gives
        // "a=b " with its space, while the key loses its spaces and its case.
        const QString value = eq < 0 ? QString() : raw.mid(eq + 1);
        const auto found =
            std::find_if(kLineKeys.begin(), kLineKeys.end(), [&](const char* k) { return key == QLatin1String(k); });
        if (found == kLineKeys.end() || eq < 0) {
            throw UsageError(op + "unknown connection parameter \"" +
                             (eq < 0 ? std::string("(a line without '=')") : key.toStdString()) + "\"");
        }
        const std::string name = *found;
        if (name == "password") {
            if (!value.isEmpty()) {
                if (!settings.canEncode(value)) {
                    // The codec's message would quote a character of the password.
                    throw UsageError(op + "the password has a character outside " + settings.charset);
                }
                *secret = settings.encode(value);
            } else if (settings.configuredPassword) {
                *secret = settings.configuredPassword();
            }
            if (secret->empty()) {
                continue; // no password anywhere: send none
            }
            // The mask has one '*' per encoded byte, so the block keeps its length, while secret
            // still receives the real bytes.
            addString(dpb, "password", settings.maskPassword ? std::string(secret->size(), '*') : *secret);
            continue;
        }
        if (name == "user_name") {
            // Trimming serves this test only; the name is sent with whatever spaces it has.
            if (value.trimmed().isEmpty()) {
                throw UsageError(op + "user_name has no value");
            }
            haveUser = true;
        }
        if (name == "lc_ctype") {
            if (value.compare(QLatin1String(settings.charset), Qt::CaseInsensitive) != 0) {
                throw UsageError(op + "only lc_ctype=" + settings.charset + " is supported, not \"" +
                                 value.toStdString() + "\"");
            }
            haveCharset = true;
        }
        addString(dpb, *found, settings.encode(value));
    }
    if (!haveUser) {
        throw UsageError(op + "the lines name no user_name");
    }
    if (!haveCharset) {
        addString(dpb, "lc_ctype", settings.charset);
    }
    dpb.Add("sql_dialect", settings.dialect);
    // The provider restriction wins over the timeout, which is left out for an embedded connection
    // even when it is set.
    if (settings.embeddedOnly) {
        // A plain path must never reach a server that happens to hold the file over TCP.
        addString(dpb, "config", "Providers=Engine12");
    } else if (settings.connectTimeoutSeconds > 0) {
        // A server that takes the connection and never answers (stopped, hung) would hold the
        // attach for minutes: the client gives up on the greeting after this many seconds.
        dpb.Add("connect_timeout", settings.connectTimeoutSeconds);
    }
    return dpb.Bytes();
}

bool ParameterBlock::Knows(Kind kind, std::string_view name)
{
    return Find(kind, name) != nullptr;
}

unsigned char ParameterBlock::Tag(std::string_view name, int valueType) const
{
    const Item* item = Find(m_kind, name);
    if (!item) {
        throw UsageError("ParameterBlock: unknown item \"" + std::string(name) + "\"");
    }
    if (item->value != valueType) {
        throw UsageError("ParameterBlock: wrong kind of value for " + std::string(name));
    }
    return item->tag;
}

ParameterBlock& ParameterBlock::Add(std::string_view name)
{
    // A bare tag, with no length byte after it. Tag runs before push_back, so a refused name
    // leaves the block unchanged.
    m_bytes.push_back(static_cast<char>(Tag(name, kNone)));
    return *this;
}

ParameterBlock& ParameterBlock::Add(std::string_view name, std::string_view value)
{
    const unsigned char tag = Tag(name, kString);
    if (value.size() > 255) {
        throw UsageError("ParameterBlock: the value of " + std::string(name) + " is too long");
    }
    m_bytes.push_back(static_cast<char>(tag));
    // The length takes a single byte, hence the limit of 255. For lc_ctype "WIN1251" the block
    // gains the tag, 7 and the seven characters.
    m_bytes.push_back(static_cast<char>(value.size()));
    m_bytes.append(value);
    return *this;
}

ParameterBlock& ParameterBlock::Add(std::string_view name, int value)
{
    m_bytes.push_back(static_cast<char>(Tag(name, kInt)));
    m_bytes.push_back(4);
    // Low byte first on any machine: 300 becomes 2C 01 00 00 in hexadecimal. The cast to unsigned
    // keeps the shift well defined for a negative value.
    for (int i = 0; i < 4; ++i) {
        m_bytes.push_back(static_cast<char>((static_cast<unsigned>(value) >> (8 * i)) & 0xFF));
    }
    return *this;
}

} // namespace fb
