#pragma once

// Internal to the data layer: one transaction, owned. Move-only; destroyed while active it rolls
// back (a failure there is swallowed: destructors never throw).

#include <firebird/Interface.h>

#include "platform/db/fb/Live.h"

namespace fb {

class Transaction {
public:
    Transaction() = default;
    explicit Transaction(Firebird::ITransaction* handle) : m_handle(handle) {}
    ~Transaction();
    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&& other) noexcept;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    Firebird::ITransaction* get() const { return m_handle; }
    explicit operator bool() const { return m_handle != nullptr; }

    // The operation names the caller in a failure.
    void Commit(const char* operation = "Transaction::commit");
    void CommitRetaining(const char* operation = "Transaction::commitRetaining");
    void Rollback(const char* operation = "Transaction::rollback");
    void RollbackRetaining(const char* operation = "Transaction::rollbackRetaining");
    // Gives up the handle without ending it (after the connection is known to be lost).
    void Abandon();

private:
    void Check(const char* operation) const; // UsageError when there is no transaction

    Counted<Firebird::ITransaction, Kind::Transaction> m_handle;
};

} // namespace fb
