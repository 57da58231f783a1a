/*
 * Keeps a list of positions that is put in order only when read: Add notes an addition that breaks
 * the order, and Sorted then sorts once.
 */
#include "platform/db/rows/PendingIndex.h"

#include <algorithm>

void PendingIndex::Add(std::uint32_t pos)
{
    if (!m_positions.empty() && m_positions.back() > pos) {
        m_sorted = false;
    }
    m_positions.push_back(pos);
}

void PendingIndex::MakeRoom()
{
    if (m_positions.size() == m_positions.capacity()) {
        m_positions.reserve(m_positions.capacity() * 2 + 16);
    }
}

void PendingIndex::Inserted(std::uint32_t pos)
{
    // Order survives the shift, so m_sorted stands: Inserted(3) turns 2, 3, 5 into 2, 4, 6.
    for (std::uint32_t& p : m_positions) {
        if (p >= pos) {
            ++p;
        }
    }
}

void PendingIndex::Erased(std::uint32_t pos)
{
    auto kept = m_positions.begin();
    // Compacts in place, keeping the order: Erased(3) turns 2, 3, 5 into 2, 4.
    for (std::uint32_t p : m_positions) {
        if (p != pos) {
            *kept++ = p > pos ? p - 1 : p;
        }
    }
    m_positions.erase(kept, m_positions.end());
}

void PendingIndex::Clear()
{
    // the memory goes too: a post of many rows leaves none of it behind
    std::vector<std::uint32_t>().swap(m_positions);
    m_sorted = true;
}

const std::vector<std::uint32_t>& PendingIndex::Sorted() const
{
    if (!m_sorted) {
        std::sort(m_positions.begin(), m_positions.end());
        m_sorted = true;
    }
    return m_positions;
}
