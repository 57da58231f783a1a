#pragma once

// Internal to the data layer: a blob read whole, and a blob made from bytes. Memos are short
// enough to be held in memory; nothing here streams.

#include <firebird/Interface.h>

#include <string>
#include <string_view>

namespace fb {

class Attachment;
class Transaction;

// A blob's id as a row's slot holds it.
using BlobId = ISC_QUAD;

// The bytes of the blob id names. A failure names the operation, after context when given
// (e.g. "ApplyUpdates (check): Blob::open").
std::string ReadBlob(Firebird::IAttachment* att, Firebird::ITransaction* tra, const ISC_QUAD& id,
                     const char* context = nullptr);

// A new blob holding bytes, written in tra; its id goes into the statement that stores it.
ISC_QUAD CreateBlob(Firebird::IAttachment* att, Firebird::ITransaction* tra, std::string_view bytes);

// The same on the attachment and in the transaction that wrappers own.
std::string ReadBlob(const Attachment& att, const Transaction& tra, const BlobId& id, const char* context = nullptr);
BlobId CreateBlob(const Attachment& att, const Transaction& tra, std::string_view bytes);

} // namespace fb
