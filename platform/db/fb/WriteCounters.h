#pragma once

// Internal to the data layer: the attachment's counts of rows written, per table and per kind of
// write, as the server keeps them since the attachment began (the database info items
// isc_info_insert_count, isc_info_update_count and isc_info_delete_count).

#include <firebird/Interface.h>

#include <cstdint>
#include <map>
#include <optional>
#include <utility>

namespace fb {

class Attachment;

enum class WriteKind { Insert, Update, Delete };

// (info item, relation id) -> the count so far.
using WriteCounters = std::map<std::pair<int, int>, std::uint32_t>;

// The info item that counts writes of this kind: the first half of a WriteCounters key.
int WriteCountItem(WriteKind kind);

// None when the server's reply cannot be read in full.
std::optional<WriteCounters> ReadWriteCounters(Firebird::IAttachment* att, const char* operation);
std::optional<WriteCounters> ReadWriteCounters(const Attachment& att, const char* operation);

} // namespace fb
