/*
 * Keeps a list of row slots in two parts: an identity run whose exceptions sit in a side map, then
 * one 32-bit word per later position. Reads choose the part by comparing the position with m_run,
 * then return the default, the side entry or the decoded word. Changes inside the run go through
 * SetInRun and DropInRun, while later ones take and return keys through KeyFor, NewKey and
 * DropKey. EndRunAt turns the tail of the run into words before a row is inserted or erased there.
 */
#include "platform/db/rows/RowOrder.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "platform/core/Errors.h"

RowOrder::Slot RowOrder::Decode(std::uint32_t key) const
{
    // The order of the tests matters: kGone is also at or above kOwnKeys but has no entry in
    // m_changed, so it must be caught before the lookup.
    if (key < kOwnKeys) {
        return {key, kNone, TUpdateStatus::usUnmodified};
    }
    if (key == kGone) {
        return {kNone, kNone, TUpdateStatus::usDeleted};
    }
    return m_changed.at(key);
}

RowOrder::Slot RowOrder::operator[](std::size_t pos) const
{
    if (pos < m_run) {
        if (!m_runSlots.empty()) {
            const auto it = m_runSlots.find(static_cast<std::uint32_t>(pos));
            if (it != m_runSlots.end()) {
                return it->second;
            }
        }
        return {static_cast<std::uint32_t>(pos), kNone, TUpdateStatus::usUnmodified};
    }
    return Decode(m_keys[pos - m_run]);
}

TUpdateStatus RowOrder::Status(std::size_t pos) const
{
    if (pos < m_run) {
        if (m_runSlots.empty()) {
            return TUpdateStatus::usUnmodified;
        }
        const auto it = m_runSlots.find(static_cast<std::uint32_t>(pos));
        return it == m_runSlots.end() ? TUpdateStatus::usUnmodified : it->second.status;
    }
    const std::uint32_t key = m_keys[pos - m_run];
    if (key < kOwnKeys) {
        return TUpdateStatus::usUnmodified;
    }
    return key == kGone ? TUpdateStatus::usDeleted : m_changed.at(key).status;
}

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
    // The entry is made before the key is taken from either source, so a failed allocation leaves
    // m_freeKeys and m_nextKey untouched. The first key handed out is 0x80000000, the next
    // 0x80000001.
    m_changed.emplace(key, slot);
    if (!m_freeKeys.empty()) {
        m_freeKeys.pop_back();
    } else {
        ++m_nextKey;
    }
    return key;
}

void RowOrder::DropKey(std::uint32_t key) noexcept
{
    if (key < kOwnKeys || key == kGone) {
        return;
    }
    m_changed.erase(key);
    if (m_changed.empty()) {
        // nothing is changed any more: the keys start again, and their list goes
        m_freeKeys = std::vector<std::uint32_t>();
        // Restarting is possible because each key in use has exactly one entry: with the table
        // empty, no word can still name one.
        m_nextKey = kOwnKeys;
        return;
    }
    try {
        m_freeKeys.push_back(key);
    } catch (...) {
        // the key is not used again; there are more of them than rows
    }
}

void RowOrder::SetInRun(std::size_t pos, const Slot& slot)
{
    if (Own(pos, slot)) {
        DropInRun(pos);
        return;
    }
    const auto [it, added] = m_runSlots.try_emplace(static_cast<std::uint32_t>(pos), slot);
    if (!added) {
        // The old slot leaves the count before the new one joins it. An entry for another plain
        // record, say record 7 at position 3, or for a gone row is stored but not counted.
        m_runChanged -= Counted(it->second);
        it->second = slot;
    }
    m_runChanged += Counted(slot);
}

void RowOrder::DropInRun(std::size_t pos) noexcept
{
    const auto it = m_runSlots.find(static_cast<std::uint32_t>(pos));
    if (it == m_runSlots.end()) {
        return;
    }
    m_runChanged -= Counted(it->second);
    m_runSlots.erase(it);
    if (m_runSlots.empty()) {
        m_runSlots = {};
    }
}

void RowOrder::EndRunAt(std::size_t pos)
{
    // Built aside and swapped in, so that a failure leaves the order as it was.
    RowOrder next;
    next.m_run = pos;
    for (const auto& [at, slot] : m_runSlots) {
        if (at < pos) {
            next.SetInRun(at, slot);
        }
    }
    // Costs a step for each position from pos to the end, and gives the changed rows new keys in
    // next. With a run of 5 and pos 2, the run becomes 2 and the words 2, 3, 4.
    for (std::size_t at = pos; at < Size(); ++at) {
        const Slot slot = (*this)[at];
        next.m_keys.push_back(next.KeyFor(slot));
    }
    Swap(next);
}

void RowOrder::Set(std::size_t pos, const Slot& slot)
{
    if (pos >= Size()) {
        throw std::out_of_range("RowOrder::Set: no position " + std::to_string(pos));
    }
    if (pos < m_run) {
        SetInRun(pos, slot);
        return;
    }
    std::uint32_t& key = m_keys[pos - m_run];
    const std::uint32_t old = key;
    if (Plain(slot) || slot.Gone()) {
        key = slot.Gone() ? kGone : slot.rec;
        DropKey(old);
    } else if (old >= kOwnKeys && old != kGone) {
        // The row already owns a key, so its entry is overwritten in place and the word stays the
        // same.
        m_changed.at(old) = slot;
    } else {
        key = NewKey(slot);
    }
}

void RowOrder::SetApplied(std::size_t pos, std::uint32_t rec) noexcept
{
    if (pos < m_run) {
        if (rec == pos) {
            DropInRun(pos);
            return;
        }
        // A row with a cached change has its entry already: it is only overwritten.
        const Slot slot =
            rec == kNone ? Slot{kNone, kNone, TUpdateStatus::usDeleted} : Slot{rec, kNone, TUpdateStatus::usUnmodified};
        // With an entry present, try_emplace finds it and inserts nothing, which this noexcept
        // function depends on.
        SetInRun(pos, slot);
        return;
    }
    std::uint32_t& key = m_keys[pos - m_run];
    const std::uint32_t old = key;
    key = rec == kNone ? kGone : rec;
    DropKey(old);
}

void RowOrder::PushBack(const Slot& slot)
{
    // The run can only grow while no words follow it; after that even a row whose record equals
    // its position takes a word.
    if (m_keys.empty() && Own(m_run, slot)) {
        ++m_run;
        return;
    }
    const std::uint32_t key = KeyFor(slot);
    try {
        m_keys.push_back(key);
    } catch (...) {
        // The word was not stored, so the key and its entry are given back before the exception
        // goes on.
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
    } else if (m_run > 0) {
        --m_run;
        // The position just cut off may have had an entry; left behind, it would reappear when the
        // run grew over that position again.
        DropInRun(m_run);
    }
}

void RowOrder::Insert(std::size_t pos, const Slot& slot)
{
    if (pos > Size()) {
        throw UsageError("RowOrder::Insert: no position " + std::to_string(pos));
    }
    if (pos == Size() && m_keys.empty() && Own(pos, slot)) {
        ++m_run;
        return;
    }
    if (pos < m_run) {
        // Afterwards m_run equals pos, so the new word goes in at index 0 and the later rows move
        // up by one.
        EndRunAt(pos);
    }
    const std::uint32_t key = KeyFor(slot);
    try {
        m_keys.insert(m_keys.begin() + static_cast<std::ptrdiff_t>(pos - m_run), key);
    } catch (...) {
        DropKey(key);
        throw;
    }
}

void RowOrder::Erase(std::size_t pos)
{
    if (pos >= Size()) {
        throw std::out_of_range("RowOrder::Erase: no position " + std::to_string(pos));
    }
    // The last row of a run with no words after it needs no conversion. Erasing position 2 from a
    // run of 5 instead gives the words 2, 3, 4 and then removes the first, leaving a run of 2 and
    // the words 3, 4.
    if (pos + 1 == m_run && m_keys.empty()) {
        --m_run;
        DropInRun(pos);
        return;
    }
    if (pos < m_run) {
        EndRunAt(pos);
    }
    const std::uint32_t key = m_keys[pos - m_run];
    m_keys.erase(m_keys.begin() + static_cast<std::ptrdiff_t>(pos - m_run));
    DropKey(key);
}

void RowOrder::Clear()
{
    RowOrder empty;
    Swap(empty);
}

void RowOrder::Swap(RowOrder& other) noexcept
{
    std::swap(m_run, other.m_run);
    m_runSlots.swap(other.m_runSlots);
    std::swap(m_runChanged, other.m_runChanged);
    m_keys.swap(other.m_keys);
    m_changed.swap(other.m_changed);
    m_freeKeys.swap(other.m_freeKeys);
    std::swap(m_nextKey, other.m_nextKey);
}
