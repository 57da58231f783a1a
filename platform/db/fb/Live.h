#pragma once

// Internal to the data layer, and read by the tests: how many engine objects our wrappers hold at
// this moment. An object counts from the moment a wrapper takes its handle until the wrapper gives
// it up (ended, freed, closed, released or abandoned), so that one never let go still shows once
// whatever owned it is gone. Safe from any thread.

#include <array>
#include <cstddef>
#include <string>
#include <utility>

namespace fb {

enum class Kind { Attachment, Transaction, Statement, Cursor, Blob };
constexpr std::size_t kKinds = 5;

struct LiveCounts {
    std::array<long, kKinds> held{};

    bool None() const;
    // "1 attachment, 2 statements"; empty when none.
    std::string Text() const;
    bool operator==(const LiveCounts&) const = default;
};

LiveCounts Live();

namespace live {
void Add(Kind kind, long n);
} // namespace live

// A plain handle, counted while it is not null; a move hands the count over with the handle.
template <class T, Kind K>
class Counted {
public:
    Counted() = default;
    Counted(T* p) : m_p(p) { Taken(); }
    Counted(Counted&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
    Counted& operator=(Counted&& other) noexcept
    {
        if (this != &other) {
            Drop();
            m_p = std::exchange(other.m_p, nullptr);
        }
        return *this;
    }
    Counted& operator=(T* p)
    {
        if (p != m_p) {
            Drop();
            m_p = p;
            Taken();
        }
        return *this;
    }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;
    ~Counted() { Drop(); }

    T* operator->() const { return m_p; }
    operator T*() const { return m_p; }

private:
    void Taken()
    {
        if (m_p) {
            live::Add(K, 1);
        }
    }
    void Drop()
    {
        if (m_p) {
            live::Add(K, -1);
            m_p = nullptr;
        }
    }
    T* m_p = nullptr;
};

// An owned reference to a reference-counted interface, counted while held: destroyed or reset,
// it drops the reference (release()); release() gives the pointer up, after a final call (free,
// close) that released the interface itself.
template <class T, Kind K>
class CountedRef {
public:
    CountedRef() = default;
    explicit CountedRef(T* p) { reset(p); }
    CountedRef(CountedRef&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
    CountedRef& operator=(CountedRef&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_p = std::exchange(other.m_p, nullptr);
        }
        return *this;
    }
    CountedRef(const CountedRef&) = delete;
    CountedRef& operator=(const CountedRef&) = delete;
    ~CountedRef() { reset(); }

    void reset(T* p = nullptr)
    {
        if (p == m_p) {
            return;
        }
        if (T* old = release()) {
            old->release();
        }
        m_p = p;
        if (m_p) {
            live::Add(K, 1);
        }
    }
    T* release()
    {
        if (m_p) {
            live::Add(K, -1);
        }
        return std::exchange(m_p, nullptr);
    }
    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    bool operator==(std::nullptr_t) const { return m_p == nullptr; }

private:
    T* m_p = nullptr;
};

} // namespace fb
