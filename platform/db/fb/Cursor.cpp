#include "platform/db/fb/Cursor.h"

#include <utility>

#include "platform/db/fb/ServerCall.h"

namespace fb {

Cursor::Cursor(Cursor&& other) noexcept
    : m_rs(std::move(other.m_rs)), m_status(std::move(other.m_status)), m_failed(std::move(other.m_failed)),
      m_staging(std::move(other.m_staging)), m_next(std::exchange(other.m_next, 0)),
      m_staged(std::exchange(other.m_staged, 0))
{
}

Cursor& Cursor::operator=(Cursor&& other) noexcept
{
    if (this != &other) {
        try {
            Close();
        } catch (...) {
        }
        m_rs = std::move(other.m_rs);
        m_status = std::move(other.m_status);
        m_failed = std::move(other.m_failed);
        m_staging = std::move(other.m_staging);
        m_next = std::exchange(other.m_next, 0);
        m_staged = std::exchange(other.m_staged, 0);
    }
    return *this;
}

Cursor::~Cursor()
{
    try {
        Close();
    } catch (...) {
    }
}

bool Cursor::Fetch(void* msg)
{
    if (m_failed) {
        std::rethrow_exception(m_failed);
    }
    if (!m_rs) {
        return false;
    }
    Status& st = *m_status;
    st.Clear();
    int rc = 0;
    OnServer([&] { rc = m_rs->fetchNext(&st, msg); });
    if (st.Failed()) {
        m_failed = std::make_exception_ptr(st.Error("Cursor::fetchNext"));
        std::rethrow_exception(m_failed);
    }
    if (rc == Firebird::IStatus::RESULT_OK) {
        return true;
    }
    Close();
    return false;
}

std::size_t Cursor::Stage(std::size_t rows, std::size_t length, Meanwhile meanwhile)
{
    // The room first: a staging area that cannot be made fails before the cursor moves.
    if (m_staging.size() < rows * length) {
        m_staging.resize(rows * length);
    }
    m_next = m_staged = 0;
    Status& st = *m_status;
    Firebird::IResultSet* rs = m_rs.get();
    std::uint8_t* staging = m_staging.data();
    std::size_t read = 0;
    bool end = false;
    // Only the engine's calls go to the waiting thread: the rows stay raw messages until this
    // thread takes them.
    // meanwhile's failure waits until what was read is staged: no row read from the server is lost
    std::exception_ptr meanwhileFailed;
    auto beside = [&] {
        try {
            meanwhile.run(meanwhile.context);
        } catch (...) {
            meanwhileFailed = std::current_exception();
        }
    };
    OnServer(
        [&] {
            while (read < rows) {
                st.Clear();
                const int rc = rs->fetchNext(&st, staging + read * length);
                if (st.Failed()) {
                    return;
                }
                if (rc != Firebird::IStatus::RESULT_OK) {
                    end = true;
                    return;
                }
                ++read;
                Answered();
            }
        },
        true, meanwhile ? MeanwhileOf(beside) : Meanwhile{});
    m_staged = read;
    if (st.Failed()) {
        m_failed = std::make_exception_ptr(st.Error("Cursor::fetchNext"));
    } else if (end) {
        CloseResultSet(); // the rows read stay for the taking
    }
    if (meanwhileFailed) {
        std::rethrow_exception(meanwhileFailed);
    }
    return read;
}

void Cursor::Close()
{
    DropStaged();
    CloseResultSet();
}

void Cursor::CloseResultSet()
{
    if (!m_rs) {
        return;
    }
    Status st;
    OnServer([&] { m_rs->close(&st); });
    if (st.Failed()) {
        // we still own it after a failed close
        m_rs.reset();
        st.Check("Cursor::close");
    }
    (void)m_rs.release(); // a successful close released the interface
}

} // namespace fb
