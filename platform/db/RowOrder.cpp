/*
 * Each position has one key in m_keys, and reads decode it by range: below kOwnKeys it is the
 * record itself, kGone is a written deletion, and the rest lead to an entry in m_changed. Changes
 * keep the two in step: a new entry is made before its key is stored, and an old key is dropped
 * only after it has left m_keys. Freed keys are reused before new ones are counted up.
 */
#include "platform/db/RowOrder.h"

#include <string>
#include <utility>

#include "platform/core/Errors.h"

// pos must be below Size(); it is not checked here, while Set and Erase check theirs with at().
RowOrder::Slot RowOrder::operator[](std::size_t pos) const
{
    const std::uint32_t key = m_keys[pos];
    if (key < kOwnKeys) {
        return {key, kNone, TUpdateStatus::usUnmodified};
    }
    if (key == kGone) {
        return {kNone, kNone, TUpdateStatus::usDeleted};
    }
    return m_changed.at(key);
}

TUpdateStatus RowOrder::Status(std::size_t pos) const
{
    const std::uint32_t key = m_keys[pos];
    if (key < kOwnKeys) {
        return TUpdateStatus::usUnmodified;
    }
    return key == kGone ? TUpdateStatus::usDeleted : m_changed.at(key).status;
}

// The entry is made before the free list or the counter moves, so a failed emplace uses up no key.
// The first key is 0x80000000; once dropped while others live, it is handed out again before the
// counter advances.
std::uint32_t RowOrder::NewKey(const Slot& slot)
{
    std::uint32_t key = 0;
    if (!m_freeKeys.empty()) {
        key = m_freeKeys.back();
    } else if (m_nextKey == kGone) {
        throw UsageError("RowOrder: more changed rows than keys");
    } else {
        key = m_nextKey;
    }
    m_changed.emplace(key, slot);
    if (!m_freeKeys.empty()) {
        m_freeKeys.pop_back();
    } else {
        ++m_nextKey;
    }
    return key;
}

// Record keys and kGone own no entry, so callers may pass any old key without looking at it first.
void RowOrder::DropKey(std::uint32_t key) noexcept
{
    if (key < kOwnKeys || key == kGone) {
        return;
    }
    m_changed.erase(key);
    if (m_changed.empty()) {
        // nothing is changed any more: the keys start again, and their list goes
        m_freeKeys = std::vector<std::uint32_t>();
        m_nextKey = kOwnKeys;
        return;
    }
    // An exception leaving a noexcept function would end the program, so a failed growth of the
    // list stops here.
    try {
        m_freeKeys.push_back(key);
    } catch (...) {
        // the key is not used again; there are more of them than rows
    }
}

void RowOrder::Set(std::size_t pos, const Slot& slot)
{
    const std::uint32_t old = m_keys.at(pos);
    if (Plain(slot) || slot.Gone()) {
        m_keys[pos] = slot.Gone() ? kGone : slot.rec;
        DropKey(old);
    } else if (old >= kOwnKeys && old != kGone) {
        // A row that already has an entry keeps its key and only the slot is replaced.
        m_changed.at(old) = slot;
    } else {
        m_keys[pos] = NewKey(slot);
    }
}

void RowOrder::SetApplied(std::size_t pos, std::uint32_t rec) noexcept
{
    const std::uint32_t old = m_keys[pos];
    m_keys[pos] = rec == kNone ? kGone : rec;
    DropKey(old);
}

void RowOrder::PushBack(const Slot& slot)
{
    // KeyFor may have made an entry, which has to be dropped again if the key finds no place in
    // m_keys.
    const std::uint32_t key = KeyFor(slot);
    try {
        m_keys.push_back(key);
    } catch (...) {
        DropKey(key);
        throw;
    }
}

void RowOrder::PopBack()
{
    if (!m_keys.empty()) {
        const std::uint32_t key = m_keys.back();
        m_keys.pop_back();
        DropKey(key);
    }
}

void RowOrder::Insert(std::size_t pos, const Slot& slot)
{
    // Checked before KeyFor, so that a bad position leaves no entry behind.
    if (pos > m_keys.size()) {
        throw UsageError("RowOrder::Insert: no position " + std::to_string(pos));
    }
    const std::uint32_t key = KeyFor(slot);
    try {
        m_keys.insert(m_keys.begin() + static_cast<std::ptrdiff_t>(pos), key);
    } catch (...) {
        DropKey(key);
        throw;
    }
}

void RowOrder::Erase(std::size_t pos)
{
    const std::uint32_t key = m_keys.at(pos);
    m_keys.erase(m_keys.begin() + static_cast<std::ptrdiff_t>(pos));
    DropKey(key);
}

void RowOrder::Clear()
{
    // The old containers go with the local object, which frees their memory and restarts the key
    // counter as well.
    RowOrder empty;
    Swap(empty);
}

void RowOrder::Swap(RowOrder& other) noexcept
{
    // All four members move together: the keys in m_keys mean nothing without their own m_changed.
    m_keys.swap(other.m_keys);
    m_changed.swap(other.m_changed);
    m_freeKeys.swap(other.m_freeKeys);
    std::swap(m_nextKey, other.m_nextKey);
}
