#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// A store of fixed-size records kept in chunks of ChunkRows() records. A chunk, once allocated,
// never moves: growing adds a chunk and copies nothing, so the cost of filling the store stays
// linear and a record's address stays valid until Clear(). Records come zero-filled.
// It knows nothing of what the bytes mean.
class RowBuffer {
public:
    RowBuffer(std::size_t recordSize, std::size_t chunkRows);
    RowBuffer(RowBuffer&&) noexcept = default;
    RowBuffer& operator=(RowBuffer&&) noexcept = default;
    RowBuffer(const RowBuffer&) = delete;
    RowBuffer& operator=(const RowBuffer&) = delete;

    std::size_t RecordSize() const { return m_recordSize; }
    std::size_t ChunkRows() const { return m_chunkRows; }
    std::size_t Size() const { return m_size; }
    std::size_t Capacity() const { return m_chunks.size() * m_chunkRows; }
    std::size_t ChunkCount() const { return m_chunks.size(); }

    // Allocates chunks until rows records fit, so that the Appends up to there cannot fail. When an
    // allocation fails, the records are as they were (only spare chunks may have been added).
    void Reserve(std::size_t rows);
    // Adds one zero-filled record at the end and returns it.
    std::uint8_t* Append();
    // Drops the last record (its chunk stays for the next Append).
    void RemoveLast();
    std::uint8_t* At(std::size_t index);
    const std::uint8_t* At(std::size_t index) const;
    // Drops every record and chunk.
    void Clear();

private:
    std::size_t m_recordSize;
    std::size_t m_chunkRows;
    std::size_t m_size = 0;
    std::vector<std::unique_ptr<std::uint8_t[]>> m_chunks;
};
