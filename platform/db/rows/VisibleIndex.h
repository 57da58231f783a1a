#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Positions of a sequence, each visible or hidden, and the position of the k-th visible one.
// The flags are kept as bits in blocks of at most kBlockBits positions, with two Fenwick trees over
// the blocks (their sizes and their visible counts): finding the k-th visible position, hiding or
// showing one, adding one at the end, and putting one in or taking one out anywhere all take
// O(log blocks) plus a walk over one block's words, so that neither deleting many rows one by one
// nor inserting a row into a large buffer rebuilds anything.
class VisibleIndex {
public:
    // visible(i) says whether position i of n is visible.
    template <class F>
    void Build(std::size_t n, F visible)
    {
        m_blocks.clear();
        m_size = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (m_blocks.empty() || m_blocks.back().size == kBuildBits) {
                m_blocks.emplace_back();
            }
            Block& b = m_blocks.back();
            if (visible(i)) {
                b.bits[b.size / 64] |= std::uint64_t{1} << (b.size % 64);
                ++b.visible;
            }
            ++b.size;
            ++m_size;
        }
        RebuildTrees();
    }

    std::size_t Size() const { return m_size; }
    // Adds one position at the end.
    void PushBack(bool visible);
    // Puts a position in before pos (pos == Size() adds it at the end); the ones from pos on move up.
    void Insert(std::size_t pos, bool visible);
    // Takes the position out; the ones after it move down.
    void Erase(std::size_t pos);
    // Changes the flag of a position (the caller knows it was the other way).
    void Hide(std::size_t pos) { Flip(pos, false); }
    void Show(std::size_t pos) { Flip(pos, true); }
    // The position of the k-th visible one (k from 0); k must be below the visible count.
    std::size_t Find(std::size_t k) const;
    std::size_t VisibleCount() const;
    // How many positions before pos are visible: the visible index of a visible pos.
    std::size_t CountBefore(std::size_t pos) const;

private:
    static constexpr std::uint32_t kBlockBits = 2048;
    static constexpr std::uint32_t kBuildBits = kBlockBits / 2; // room to grow in place
    static constexpr std::uint32_t kWords = kBlockBits / 64;

    struct Block {
        std::uint64_t bits[kWords] = {};
        std::uint32_t size = 0;
        std::uint32_t visible = 0;
    };

    void RebuildTrees();
    void AddToTrees(std::size_t block, std::int64_t size, std::int64_t visible);
    // The block holding pos, and pos's offset in it.
    std::size_t Locate(std::size_t pos, std::size_t* offset) const;
    void Flip(std::size_t pos, bool visible);
    void Split(std::size_t block);

    std::vector<Block> m_blocks;
    std::vector<std::int64_t> m_sizeTree;    // 1-based, over the blocks
    std::vector<std::int64_t> m_visibleTree; // 1-based, over the blocks
    std::size_t m_size = 0;
};
