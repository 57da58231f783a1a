#include "platform/db/fb/Cursor.h"

#include "platform/db/fb/ServerCall.h"

namespace fb {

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

void Cursor::Close()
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
