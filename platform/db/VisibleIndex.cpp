/*
 * Keeps counts of visible positions in a tree of partial sums: updates walk up from a position,
 * prefix counts walk down, and the search for the k-th visible one descends by powers of two.
 */
#include "platform/db/VisibleIndex.h"

#include <stdexcept>

#include "platform/db/DatabaseError.h"

// i & (~i + 1) is the lowest set bit. Position 4 updates nodes 5, 6, 8, 16 and so on up to the
// capacity, not just the size, so that positions added later find correct sums.
void VisibleIndex::Add(std::size_t pos, std::int32_t delta)
{
    for (std::size_t i = pos + 1; i <= m_capacity; i += i & (~i + 1)) {
        m_tree[i] += delta;
    }
}

void VisibleIndex::PushBack(bool visible)
{
    if (m_size == m_capacity) {
        // grow: rebuild from the flags, which the prefix sums give back exactly
        std::vector<std::int32_t> prefix(m_size + 1, 0);
        for (std::size_t i = 1; i <= m_size; ++i) {
            std::int32_t s = 0;
            for (std::size_t j = i; j > 0; j -= j & (~j + 1)) {
                s += m_tree[j];
            }
            prefix[i] = s;
        }
        const std::size_t n = m_size;
        // Build() overwrites m_tree while it asks for the flags, so they must come from prefix.
        Build(n, [&](std::size_t i) { return prefix[i + 1] - prefix[i] != 0; });
    }
    ++m_size;
    if (visible) {
        Add(m_size - 1, 1);
    }
}

std::size_t VisibleIndex::VisibleCount() const
{
    return CountBefore(m_size);
}

std::size_t VisibleIndex::CountBefore(std::size_t pos) const
{
    std::int32_t s = 0;
    for (std::size_t j = pos < m_size ? pos : m_size; j > 0; j -= j & (~j + 1)) {
        s += m_tree[j];
    }
    return static_cast<std::size_t>(s);
}

std::size_t VisibleIndex::Find(std::size_t k) const
{
    std::size_t pos = 0;
    auto remaining = static_cast<std::int64_t>(k) + 1;
    std::size_t step = 1;
    while (step * 2 <= m_capacity) {
        step *= 2;
    }
    // With flags 1, 0, 1, 1 and k = 1, remaining starts at 2: step 2 is taken (sum 1), step 1 is
    // not, giving position 2.
    for (; step > 0; step /= 2) {
        if (pos + step <= m_capacity && m_tree[pos + step] < remaining) {
            pos += step;
            remaining -= m_tree[pos];
        }
    }
    if (pos >= m_size) {
        throw UsageError("VisibleIndex::Find: no visible position " + std::to_string(k));
    }
    return pos; // the answer is 1-based pos + 1, that is position pos
}
