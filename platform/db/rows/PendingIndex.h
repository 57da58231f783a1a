#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The positions, in a row order, of the rows that hold a cached change, so that what works on
// the changes (the apply, marking them applied, counting them) costs what the changes are and not
// what the order holds. It knows nothing of the rows: the row order tells it when a position
// becomes pending and when a row goes in or out before others.
//
// Adding a position is O(1); a row put in or taken out of the order shifts the positions after it,
// O(changes); the positions in ascending order are sorted out once after additions out of order.
class PendingIndex {
public:
    std::size_t Size() const { return m_positions.size(); }
    bool Empty() const { return m_positions.empty(); }

    // The row at pos has become pending (it was not). Cannot fail right after MakeRoom.
    void Add(std::uint32_t pos);
    // Makes room for one more Add, so that a change can be made pending without failing half way.
    void MakeRoom();
    // A row went into the order at pos: the pending rows at pos and after it move one on.
    void Inserted(std::uint32_t pos);
    // The row at pos left the order (pending or not): the rows after it move one back.
    void Erased(std::uint32_t pos);
    void Clear();

    // The pending positions in ascending order.
    const std::vector<std::uint32_t>& Sorted() const;

private:
    mutable std::vector<std::uint32_t> m_positions;
    mutable bool m_sorted = true;
};
