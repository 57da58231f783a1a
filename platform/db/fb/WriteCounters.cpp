/*
 * Asks the server for the attachment's write counts and unpacks the reply into a map. The reply is
 * a run of items, each a tag byte, a 2-byte length and the data, closed by isc_info_end. A
 * truncated reply is requested again with a larger buffer, and one that does not parse gives
 * nullopt, so partial counts are not handed out.
 */
#include "platform/db/fb/WriteCounters.h"

#include "platform/db/fb/Attachment.h"
#include "platform/db/fb/ServerCall.h"

#include <ibase.h>

#include <vector>

#include "platform/db/fb/Status.h"

namespace fb {

int WriteCountItem(WriteKind kind)
{
    switch (kind) {
    case WriteKind::Insert:
        return isc_info_insert_count;
    case WriteKind::Update:
        return isc_info_update_count;
    case WriteKind::Delete:
        break;
    }
    return isc_info_delete_count;
}

std::optional<WriteCounters> ReadWriteCounters(Firebird::IAttachment* att, const char* operation)
{
    const unsigned char items[] = {isc_info_insert_count, isc_info_update_count, isc_info_delete_count, isc_info_end};
    // each item's reply has a 2-byte length: 3 items of at most 64 KB
    std::vector<unsigned char> buf(4096);
    for (;;) {
        Status st;
        OnServer([&] { att->getInfo(&st, sizeof items, items, static_cast<unsigned>(buf.size()), buf.data()); });
        st.Check(operation);
        WriteCounters counters;
        bool truncated = false;
        std::size_t pos = 0;
        for (;;) {
            if (pos >= buf.size()) {
                return std::nullopt;
            }
            // The tag becomes the first half of the map key, the same value that WriteCountItem()
            // returns.
            const int tag = buf[pos];
            if (tag == isc_info_end) {
                return counters;
            }
            if (tag == isc_info_truncated) {
                truncated = true;
                break;
            }
            if (tag != isc_info_insert_count && tag != isc_info_update_count && tag != isc_info_delete_count) {
                return std::nullopt;
            }
            // One byte of tag and two of length must fit before the length is read.
            if (pos + 3 > buf.size()) {
                return std::nullopt;
            }
            const auto len = static_cast<std::size_t>(isc_portable_integer(buf.data() + pos + 1, 2));
            pos += 3;
            // An entry is a 2-byte relation id and a 4-byte count, so a length of 12 means two
            // tables and a remainder means a reply of another shape.
            if (pos + len > buf.size() || len % 6 != 0) {
                return std::nullopt;
            }
            for (std::size_t at = pos; at < pos + len; at += 6) {
                const auto rel = static_cast<int>(isc_portable_integer(buf.data() + at, 2));
                const auto count = static_cast<std::uint32_t>(isc_portable_integer(buf.data() + at + 2, 4));
                counters[{tag, rel}] = count;
            }
            pos += len;
        }
        // The sizes tried are 4096, 16384, 65536 and 262144 bytes; a reply truncated even at the
        // last one is given up.
        if (!truncated || buf.size() >= 4 * 65536) {
            return std::nullopt;
        }
        buf.resize(buf.size() * 4);
    }
}

std::optional<WriteCounters> ReadWriteCounters(const Attachment& att, const char* operation)
{
    return ReadWriteCounters(att.get(), operation);
}

} // namespace fb
