/*
 * Keeps one bit per position, packed into blocks, and answers both which position is the k-th
 * visible one and how many visible ones come before a position. A lookup descends a Fenwick tree
 * to the block, then works on that block's words. Insert, Erase and Flip must keep three things in
 * step: the bits, the block's own counts, and the two trees that sum those counts. Bits at or past
 * a block's size stay zero, so whole words can be counted without looking at the size.
 */
#include "platform/db/rows/VisibleIndex.h"

#include <bit>
#include <string>

#include "platform/db/fb/DatabaseError.h"

namespace {

// The lowest set bit: 12 (binary 1100) gives 4. Tree node i sums that many blocks, ending at block
// i. Zero gives zero, which would stall the loops that step by it, so node numbers start at 1.
std::size_t LowBit(std::size_t i)
{
    return i & (~i + 1);
}

// For 6 blocks this adds tree[6] (blocks 5 and 6) and tree[4] (blocks 1 to 4). For 0 the tree is
// not read, so an index that was never built counts zero.
std::int64_t Prefix(const std::vector<std::int64_t>& tree, std::size_t blocks)
{
    std::int64_t s = 0;
    for (std::size_t j = blocks; j > 0; j -= LowBit(j)) {
        s += tree[j];
    }
    return s;
}

// The first block (0-based) whose running total passes k, and what of k is left inside it.
std::size_t Descend(const std::vector<std::int64_t>& tree, std::size_t k, std::size_t* left)
{
    // k must be below the tree's total, which callers check first; otherwise the result would be
    // n, one past the last block.
    const std::size_t n = tree.size() - 1;
    std::size_t step = 1;
    while (step * 2 <= n) {
        step *= 2;
    }
    std::size_t pos = 0;
    auto remaining = static_cast<std::int64_t>(k);
    for (; step > 0; step /= 2) {
        // With sizes 3, 0, 4 and k = 3, step 2 takes tree[2] = 3 and leaves 0, then step 1 refuses
        // tree[3] = 4: block 2, offset 0. The <= is what steps over empty blocks.
        if (pos + step <= n && tree[pos + step] <= remaining) {
            pos += step;
            remaining -= tree[pos];
        }
    }
    *left = static_cast<std::size_t>(remaining);
    return pos; // 1-based pos + 1
}

} // namespace

void VisibleIndex::RebuildTrees()
{
    const std::size_t n = m_blocks.size();
    m_sizeTree.assign(n + 1, 0);
    m_visibleTree.assign(n + 1, 0);
    // In rising order a node has received all its children before it passes its sum on to its
    // parent, so one pass is enough.
    for (std::size_t i = 1; i <= n; ++i) {
        m_sizeTree[i] += m_blocks[i - 1].size;
        m_visibleTree[i] += m_blocks[i - 1].visible;
        const std::size_t parent = i + LowBit(i);
        if (parent <= n) {
            m_sizeTree[parent] += m_sizeTree[i];
            m_visibleTree[parent] += m_visibleTree[i];
        }
    }
}

void VisibleIndex::AddToTrees(std::size_t block, std::int64_t size, std::int64_t visible)
{
    for (std::size_t i = block + 1; i < m_sizeTree.size(); i += LowBit(i)) {
        m_sizeTree[i] += size;
        m_visibleTree[i] += visible;
    }
}

std::size_t VisibleIndex::Locate(std::size_t pos, std::size_t* offset) const
{
    if (pos >= m_size) {
        throw UsageError("VisibleIndex: no position " + std::to_string(pos));
    }
    return Descend(m_sizeTree, pos, offset);
}

void VisibleIndex::PushBack(bool visible)
{
    Insert(m_size, visible);
}

void VisibleIndex::Insert(std::size_t pos, bool visible)
{
    if (pos > m_size) {
        throw UsageError("VisibleIndex::Insert: no position " + std::to_string(pos));
    }
    std::size_t block = 0;
    std::size_t offset = 0;
    // Locate refuses pos == m_size, so an append goes straight to the end of the last block.
    if (pos == m_size) {
        if (m_blocks.empty()) {
            // the first block: the trees take it in O(log blocks)
            m_blocks.emplace_back();
            const std::size_t i = m_blocks.size();
            m_sizeTree.resize(i + 1, 0);
            m_visibleTree.resize(i + 1, 0);
            m_sizeTree[i] = Prefix(m_sizeTree, i - 1) - Prefix(m_sizeTree, i - LowBit(i));
            m_visibleTree[i] = Prefix(m_visibleTree, i - 1) - Prefix(m_visibleTree, i - LowBit(i));
        }
        block = m_blocks.size() - 1;
        offset = m_blocks[block].size;
    } else {
        block = Locate(pos, &offset);
    }
    Block& b = m_blocks[block];
    // the bits from offset on move up by one
    for (std::size_t w = kWords - 1;; --w) {
        const std::size_t first = w * 64;
        if (first + 64 > offset) {
            const std::uint64_t carry = w > 0 ? b.bits[w - 1] >> 63 : 0;
            if (first >= offset) {
                b.bits[w] = (b.bits[w] << 1) | (first > offset ? carry : 0);
            } else {
                // The word holding offset moves only in part: for offset 66, bits 0 and 1 of word
                // 1 stay and the rest go up, freeing bit 2.
                const std::size_t at = offset - first;
                const std::uint64_t low = b.bits[w] & ((std::uint64_t{1} << at) - 1);
                b.bits[w] = ((b.bits[w] & ~((std::uint64_t{1} << at) - 1)) << 1) | low;
            }
        }
        if (w == 0) {
            break;
        }
    }
    if (visible) {
        b.bits[offset / 64] |= std::uint64_t{1} << (offset % 64);
        ++b.visible;
    } else {
        b.bits[offset / 64] &= ~(std::uint64_t{1} << (offset % 64));
    }
    ++b.size;
    ++m_size;
    AddToTrees(block, 1, visible ? 1 : 0);
    // Splitting as soon as a block is full leaves room for the next insertion. Split may
    // reallocate m_blocks, so b must not be used after it.
    if (b.size == kBlockBits) {
        Split(block);
    }
}

void VisibleIndex::Split(std::size_t block)
{
    Block upper;
    const Block& lower = m_blocks[block];
    const std::uint32_t half = lower.size / 2;
    for (std::uint32_t i = half; i < lower.size; ++i) {
        if ((lower.bits[i / 64] >> (i % 64)) & 1) {
            const std::uint32_t j = i - half;
            upper.bits[j / 64] |= std::uint64_t{1} << (j % 64);
            ++upper.visible;
        }
    }
    upper.size = lower.size - half;
    Block& kept = m_blocks[block];
    // Find counts whole words, so the bits that moved to the upper block must be cleared here or
    // they would count twice.
    for (std::uint32_t i = half; i < kBlockBits; ++i) {
        kept.bits[i / 64] &= ~(std::uint64_t{1} << (i % 64));
    }
    kept.size = half;
    kept.visible -= upper.visible;
    m_blocks.insert(m_blocks.begin() + static_cast<std::ptrdiff_t>(block + 1), upper);
    // Every block after the split has a new number, which changes what the tree nodes cover, so
    // adding a difference would not do.
    RebuildTrees();
}

void VisibleIndex::Erase(std::size_t pos)
{
    std::size_t offset = 0;
    const std::size_t block = Locate(pos, &offset);
    Block& b = m_blocks[block];
    const bool wasVisible = (b.bits[offset / 64] >> (offset % 64)) & 1;
    // the bits after offset move down by one
    for (std::size_t w = 0; w < kWords; ++w) {
        const std::size_t first = w * 64;
        if (first + 64 <= offset) {
            continue;
        }
        const std::uint64_t carry = w + 1 < kWords ? (b.bits[w + 1] & 1) << 63 : 0;
        if (first > offset) {
            b.bits[w] = (b.bits[w] >> 1) | carry;
        } else {
            const std::size_t at = offset - first;
            const std::uint64_t low = b.bits[w] & ((std::uint64_t{1} << at) - 1);
            // At 63 nothing lies above the erased bit, and a shift by 64 would be undefined.
            const std::uint64_t high = at == 63 ? 0 : (b.bits[w] >> (at + 1)) << at;
            b.bits[w] = low | high | carry;
        }
    }
    --b.size;
    --m_size;
    if (wasVisible) {
        --b.visible;
    }
    // A block left empty stays in m_blocks; Descend passes over it.
    AddToTrees(block, -1, wasVisible ? -1 : 0);
}

void VisibleIndex::Flip(std::size_t pos, bool visible)
{
    std::size_t offset = 0;
    const std::size_t block = Locate(pos, &offset);
    Block& b = m_blocks[block];
    const std::uint64_t bit = std::uint64_t{1} << (offset % 64);
    const bool was = (b.bits[offset / 64] & bit) != 0;
    // Without this return, hiding a hidden position would lower the counts a second time.
    if (was == visible) {
        return;
    }
    if (visible) {
        b.bits[offset / 64] |= bit;
        ++b.visible;
    } else {
        b.bits[offset / 64] &= ~bit;
        --b.visible;
    }
    AddToTrees(block, 0, visible ? 1 : -1);
}

std::size_t VisibleIndex::VisibleCount() const
{
    return static_cast<std::size_t>(Prefix(m_visibleTree, m_blocks.size()));
}

std::size_t VisibleIndex::CountBefore(std::size_t pos) const
{
    if (pos >= m_size) {
        return VisibleCount();
    }
    std::size_t offset = 0;
    const std::size_t block = Locate(pos, &offset);
    std::size_t count = static_cast<std::size_t>(Prefix(m_visibleTree, block));
    const Block& b = m_blocks[block];
    for (std::size_t w = 0; w < offset / 64; ++w) {
        count += static_cast<std::size_t>(std::popcount(b.bits[w]));
    }
    // For offset 130, words 0 and 1 were counted whole and the mask keeps the low 2 bits of word
    // 2.
    if (offset % 64 != 0) {
        count +=
            static_cast<std::size_t>(std::popcount(b.bits[offset / 64] & ((std::uint64_t{1} << (offset % 64)) - 1)));
    }
    return count;
}

std::size_t VisibleIndex::Find(std::size_t k) const
{
    if (k >= VisibleCount()) {
        throw UsageError("VisibleIndex::Find: no visible position " + std::to_string(k));
    }
    std::size_t left = 0;
    const std::size_t block = Descend(m_visibleTree, k, &left);
    const Block& b = m_blocks[block];
    std::size_t pos = static_cast<std::size_t>(Prefix(m_sizeTree, block));
    for (std::size_t w = 0; w < kWords; ++w) {
        const auto n = static_cast<std::size_t>(std::popcount(b.bits[w]));
        if (left < n) {
            std::uint64_t word = b.bits[w];
            // With left = 2 and word 10110, two rounds leave 10000, whose trailing zeros give bit
            // 4.
            for (std::size_t i = 0; i < left; ++i) {
                word &= word - 1; // drops the lowest set bit
            }
            return pos + w * 64 + static_cast<std::size_t>(std::countr_zero(word));
        }
        left -= n;
    }
    throw UsageError("VisibleIndex::Find: no visible position " + std::to_string(k));
}
