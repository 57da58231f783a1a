/*
 * Finds a record by splitting its index into a chunk and a place in it, and grows by whole chunks.
 * RemoveLast zeroes what it frees, so Append can hand out a record without clearing it.
 */
#include "platform/db/rows/RowBuffer.h"

#include <algorithm>
#include <stdexcept>

#include "platform/db/fb/DatabaseError.h"

// A zero argument becomes 1, so At never divides by zero.
RowBuffer::RowBuffer(std::size_t recordSize, std::size_t chunkRows)
    : m_recordSize(recordSize == 0 ? 1 : recordSize), m_chunkRows(chunkRows == 0 ? 1 : chunkRows)
{
}

void RowBuffer::Reserve(std::size_t rows)
{
    while (Capacity() < rows) {
        // value-initialised: zero-filled; made before the list grows, so a failure adds nothing
        auto chunk = std::make_unique<std::uint8_t[]>(m_recordSize * m_chunkRows);
        m_chunks.push_back(std::move(chunk));
    }
}

std::uint8_t* RowBuffer::Append()
{
    Reserve(m_size + 1);
    // m_size goes up before At runs, so its range check accepts the new record.
    return At(m_size++);
}

std::uint8_t* RowBuffer::At(std::size_t index)
{
    return const_cast<std::uint8_t*>(static_cast<const RowBuffer*>(this)->At(index));
}

const std::uint8_t* RowBuffer::At(std::size_t index) const
{
    if (index >= m_size) {
        throw UsageError("RowBuffer::At: record " + std::to_string(index) + " out of range");
    }
    // With 4 rows a chunk, index 9 is the second record of the third chunk.
    return m_chunks[index / m_chunkRows].get() + (index % m_chunkRows) * m_recordSize;
}

void RowBuffer::RemoveLast()
{
    if (m_size > 0) {
        --m_size;
        std::uint8_t* freed = m_chunks[m_size / m_chunkRows].get() + (m_size % m_chunkRows) * m_recordSize;
        std::fill(freed, freed + m_recordSize, std::uint8_t{0});
    }
}

void RowBuffer::Clear()
{
    m_chunks.clear();
    m_size = 0;
}
