#pragma once

// Internal to the data layer: an open result set, owned and move-only. A Firebird 3 cursor only
// moves forward. Closed at destruction (a failure there is swallowed).

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "platform/db/fb/Live.h"
#include "platform/db/fb/ServerCall.h"
#include "platform/db/fb/Status.h"

namespace fb {

class Cursor {
public:
    Cursor() = default;
    explicit Cursor(Firebird::IResultSet* rs) : m_rs(rs), m_status(std::make_unique<Status>()) {}
    Cursor(Cursor&& other) noexcept;
    Cursor& operator=(Cursor&& other) noexcept;
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;
    ~Cursor();

    // Whether rows may follow: the result set is open, or rows read from it wait in the staging
    // area (see Fetch(max, ...)).
    bool Open() const { return m_rs != nullptr || m_next < m_staged; }
    // Reads the next row into msg; false at the end (the cursor then closes itself). A failed
    // fetch (the connection lost, say) is sticky: every later Fetch throws it again, since the
    // engine would then answer "no more rows" and a cut-off table would pass for a whole one.
    bool Fetch(void* msg);
    // Reads up to max rows, each the message of length bytes that the server sent, and gives each
    // in turn to take(const std::uint8_t*) on this thread; returns how many were taken, fewer than
    // max only at the end of the rows. The rows are read into a staging area by one call to the
    // server, which a watched stretch of work hands over once (ServerCall.h) instead of once a
    // row. A row take throws for stays staged, with those after it, and the next Fetch gives it
    // first, so that no row read from the server is lost. A failed read is thrown once the rows
    // read before it were taken, and is sticky as above. Not to be mixed with Fetch(msg).
    // meanwhile (ServerCall.h) runs once, while the first read from the server is away, or before
    // any row is taken when none is needed; it must leave the cursor alone.
    template <class Take>
    std::size_t Fetch(std::size_t max, std::size_t length, Take&& take, Meanwhile meanwhile = {})
    {
        std::size_t taken = 0;
        if (meanwhile && (m_next < m_staged || m_failed || !m_rs)) {
            meanwhile.run(meanwhile.context);
            meanwhile = {};
        }
        while (taken < max) {
            if (m_next == m_staged &&
                (m_failed || !m_rs || Stage(max - taken, length, std::exchange(meanwhile, {})) == 0)) {
                break;
            }
            take(static_cast<const std::uint8_t*>(m_staging.data() + m_next * length));
            ++m_next;
            ++taken;
        }
        if (m_next == m_staged) {
            if (m_failed) {
                std::rethrow_exception(m_failed);
            }
            if (!m_rs) {
                DropStaged(); // the rows are over: the room goes
            }
        }
        return taken;
    }
    void Close();
    // Drops the result set without a call to the engine: for when its connection is already gone
    // (a close then would touch a detached attachment).
    void Abandon()
    {
        m_rs.reset();
        DropStaged();
    }

private:
    // Reads up to rows rows into the staging area, from its start; how many were read. At the
    // end of the rows the result set is closed; a failure is kept in m_failed. meanwhile runs
    // while the rows are read (a failure of it is thrown once they are staged).
    std::size_t Stage(std::size_t rows, std::size_t length, Meanwhile meanwhile);
    void CloseResultSet();
    void DropStaged() noexcept
    {
        m_staging = {};
        m_next = m_staged = 0;
    }

    CountedRef<Firebird::IResultSet, Kind::Cursor> m_rs;
    // one status object for every fetch: making one per row would cost more than the row
    std::unique_ptr<Status> m_status;
    std::exception_ptr m_failed;
    // Rows read and not yet taken are [m_next, m_staged).
    std::vector<std::uint8_t> m_staging;
    std::size_t m_next = 0;
    std::size_t m_staged = 0;
};

} // namespace fb
