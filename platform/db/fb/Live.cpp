/*
 * Keeps one process-wide counter per kind of engine object: the handle wrappers move it through
 * Add, and Live copies the counters into a plain LiveCounts that can be tested for zero or put
 * into words.
 */
#include "platform/db/fb/Live.h"

#include <atomic>

namespace fb {

namespace {

std::array<std::atomic<long>, kKinds> g_held{};

} // namespace

namespace live {

void Add(Kind kind, long n)
{
    g_held[static_cast<std::size_t>(kind)].fetch_add(n, std::memory_order_relaxed);
}

} // namespace live

// The counters are read one after another, so while other threads work the result may mix slightly
// different moments.
LiveCounts Live()
{
    LiveCounts counts;
    for (std::size_t i = 0; i < kKinds; ++i) {
        counts.held[i] = g_held[i].load(std::memory_order_relaxed);
    }
    return counts;
}

bool LiveCounts::None() const
{
    for (const long n : held) {
        if (n != 0) {
            return false;
        }
    }
    return true;
}

std::string LiveCounts::Text() const
{
    // Rows follow the order of Kind, since the counters are indexed by its value; a new kind needs
    // its row here.
    static const char* const kNames[kKinds][2] = {{"attachment", "attachments"},
                                                  {"transaction", "transactions"},
                                                  {"statement", "statements"},
                                                  {"open result set", "open result sets"},
                                                  {"blob", "blobs"}};
    std::string text;
    for (std::size_t i = 0; i < kKinds; ++i) {
        if (held[i] == 0) {
            continue;
        }
        if (!text.empty()) {
            text += ", ";
        }
        text += std::to_string(held[i]) + " " + kNames[i][held[i] == 1 ? 0 : 1];
    }
    return text;
}

} // namespace fb
