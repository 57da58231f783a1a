#pragma once

// Internal to the data layer: a blob read whole, and a blob made from bytes. Memos are short
// enough to be held in memory; nothing here streams.

#include <firebird/Interface.h>

#include <string>
#include <string_view>

namespace fb {

// The bytes of the blob id names. A failure names the operation, after context when given
// (e.g. "ApplyUpdates (check): Blob::open").
std::string ReadBlob(Firebird::IAttachment* att, Firebird::ITransaction* tra, const ISC_QUAD& id,
                     const char* context = nullptr);

// A new blob holding bytes, written in tra; its id goes into the statement that stores it.
ISC_QUAD CreateBlob(Firebird::IAttachment* att, Firebird::ITransaction* tra, std::string_view bytes);

} // namespace fb
