#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Positions of a sequence, each visible or hidden, and the position of the k-th visible one.
// A Fenwick tree over 0/1 flags: hiding a position, adding one at the end and finding the k-th
// visible one all take O(log n), so that deleting many rows of a large buffer one by one stays
// near-linear. Inserting in the middle needs a Build().
class VisibleIndex {
public:
    // visible(i) says whether position i of n is visible.
    template <class F>
    void Build(std::size_t n, F visible)
    {
        m_size = n;
        m_capacity = 1024;
        while (m_capacity < n * 2) {
            m_capacity *= 2;
        }
        m_tree.assign(m_capacity + 1, 0);
        for (std::size_t i = 0; i < n; ++i) {
            m_tree[i + 1] = visible(i) ? 1 : 0;
        }
        for (std::size_t i = 1; i <= m_capacity; ++i) {
            const std::size_t parent = i + (i & (~i + 1));
            if (parent <= m_capacity) {
                m_tree[parent] += m_tree[i];
            }
        }
    }

    std::size_t Size() const { return m_size; }
    // Adds one position at the end.
    void PushBack(bool visible);
    // Changes the flag of a position (the caller knows it was the other way).
    void Hide(std::size_t pos) { Add(pos, -1); }
    void Show(std::size_t pos) { Add(pos, 1); }
    // The position of the k-th visible one (k from 0); k must be below the visible count.
    std::size_t Find(std::size_t k) const;
    std::size_t VisibleCount() const;
    // How many positions before pos are visible: the visible index of a visible pos.
    std::size_t CountBefore(std::size_t pos) const;

private:
    void Add(std::size_t pos, std::int32_t delta);
    std::vector<std::int32_t> m_tree; // 1-based
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};
