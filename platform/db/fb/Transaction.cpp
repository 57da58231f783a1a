/*
 * Ends a transaction by commit or rollback, and rolls back one still open when its owner goes. A
 * null m_handle means no transaction, which Check turns into a UsageError before any engine call.
 * Commit and Rollback clear the handle only after success, so a failed commit can still be rolled
 * back; the retaining forms keep it for further work.
 */
#include "platform/db/fb/Transaction.h"

#include "platform/db/fb/ServerCall.h"
#include "platform/db/fb/Status.h"

#include "platform/db/fb/DatabaseError.h"

#include <string>
#include <utility>

namespace fb {

Transaction::~Transaction()
{
    if (!m_handle) {
        return;
    }
    try {
        Status st;
        OnServer([&] { m_handle->rollback(&st); });
        if (st.Failed()) {
            m_handle->release();
        }
    } catch (...) {
    }
    m_handle = nullptr;
}

Transaction::Transaction(Transaction&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}

Transaction& Transaction::operator=(Transaction&& other) noexcept
{
    if (this != &other) {
        // old takes the current transaction and rolls it back at the end of this block, once
        // m_handle holds the new one.
        Transaction old(std::move(*this));
        m_handle = std::exchange(other.m_handle, nullptr);
    }
    return *this;
}

void Transaction::Commit(const char* operation)
{
    Check(operation);
    Status st;
    OnServer([&] { m_handle->commit(&st); }, false);
    st.Check(operation);
    m_handle = nullptr;
}

void Transaction::CommitRetaining(const char* operation)
{
    Check(operation);
    Status st;
    OnServer([&] { m_handle->commitRetaining(&st); }, false);
    st.Check(operation);
}

void Transaction::Rollback(const char* operation)
{
    Check(operation);
    Status st;
    OnServer([&] { m_handle->rollback(&st); });
    st.Check(operation);
    m_handle = nullptr;
}

void Transaction::RollbackRetaining(const char* operation)
{
    Check(operation);
    Status st;
    OnServer([&] { m_handle->rollbackRetaining(&st); });
    st.Check(operation);
}

void Transaction::Check(const char* operation) const
{
    if (!m_handle) {
        throw UsageError(std::string(operation) + ": no transaction");
    }
}

// Drops the reference without asking for a rollback; the destructor then finds nothing to do.
void Transaction::Abandon()
{
    if (m_handle) {
        m_handle->release();
        m_handle = nullptr;
    }
}

} // namespace fb
