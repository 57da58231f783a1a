#pragma once

// Internal to the data layer: an open result set, owned and move-only. A Firebird 3 cursor only
// moves forward. Closed at destruction (a failure there is swallowed).

#include <exception>
#include <memory>

#include "platform/db/fb/Live.h"
#include "platform/db/fb/Status.h"

namespace fb {

class Cursor {
public:
    Cursor() = default;
    explicit Cursor(Firebird::IResultSet* rs) : m_rs(rs), m_status(std::make_unique<Status>()) {}
    Cursor(Cursor&& other) noexcept = default;
    Cursor& operator=(Cursor&& other) noexcept;
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;
    ~Cursor();

    bool Open() const { return m_rs != nullptr; }
    // Reads the next row into msg; false at the end (the cursor then closes itself). A failed
    // fetch (the connection lost, say) is sticky: every later Fetch throws it again, since the
    // engine would then answer "no more rows" and a cut-off table would pass for a whole one.
    bool Fetch(void* msg);
    void Close();
    // Drops the result set without a call to the engine: for when its connection is already gone
    // (a close then would touch a detached attachment).
    void Abandon() { m_rs.reset(); }

private:
    CountedRef<Firebird::IResultSet, Kind::Cursor> m_rs;
    // one status object for every fetch: making one per row would cost more than the row
    std::unique_ptr<Status> m_status;
    std::exception_ptr m_failed;
};

} // namespace fb
