#pragma once

// Internal to the data layer: one prepared statement, owned and move-only. Released with free()
// at destruction (a failure there is swallowed: destructors never throw).

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "platform/db/fb/Cursor.h"
#include "platform/db/fb/Live.h"
#include "platform/db/fb/Status.h"

namespace fb {

class Attachment;
class Transaction;

class Statement {
public:
    Statement() = default;
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // text is in the connection's character set; dialect 3.
    static Statement Prepare(Firebird::IAttachment* att, Firebird::ITransaction* tra, const std::string& text);
    static Statement Prepare(const Attachment& att, const Transaction& tra, const std::string& text);

    bool Valid() const { return m_stmt != nullptr; }
    Firebird::IStatement* Get() const { return m_stmt.get(); }
    Firebird::IMessageMetadata* InputMetadata() const { return m_input.get(); }
    Firebird::IMessageMetadata* OutputMetadata() const { return m_output.get(); }

    // Runs a statement that returns at most one row (out may be null).
    void Execute(Firebird::ITransaction* tra, Firebird::IMessageMetadata* inMeta, void* in,
                 Firebird::IMessageMetadata* outMeta, void* out);
    // Runs the statement once for each of n parameter messages that lie one after another from
    // in, length bytes each, and returns how many ran; the failure of the one after them, if any,
    // goes into failure. The whole run is one call to the server as a watched stretch of work
    // sees it (ServerCall.h): handed over once, not once a statement. With rows, each execute's
    // count of rows touched is asked too, into rows[i], and the run ends after one that touched
    // none. A run whose wait the user stopped ends at the execute that the cancel fails.
    std::size_t ExecuteEach(Firebird::ITransaction* tra, Firebird::IMessageMetadata* inMeta, const std::uint8_t* in,
                            std::size_t length, std::size_t n, std::uint64_t* rows, std::exception_ptr& failure);
    Cursor OpenCursor(Firebird::ITransaction* tra, Firebird::IMessageMetadata* inMeta, void* in,
                      Firebird::IMessageMetadata* outMeta);
    // The same in the transaction a wrapper owns.
    void Execute(const Transaction& tra, Firebird::IMessageMetadata* inMeta, void* in,
                 Firebird::IMessageMetadata* outMeta, void* out);
    std::size_t ExecuteEach(const Transaction& tra, Firebird::IMessageMetadata* inMeta, const std::uint8_t* in,
                            std::size_t length, std::size_t n, std::uint64_t* rows, std::exception_ptr& failure);
    Cursor OpenCursor(const Transaction& tra, Firebird::IMessageMetadata* inMeta, void* in,
                      Firebird::IMessageMetadata* outMeta);
    // Rows the last Execute inserted, updated or deleted.
    std::uint64_t AffectedRecords();
    void Free();
    // Drops the statement without a call to the engine, for when its connection is already gone.
    void Abandon();

private:
    CountedRef<Firebird::IStatement, Kind::Statement> m_stmt;
    Ptr<Firebird::IMessageMetadata> m_input;
    Ptr<Firebird::IMessageMetadata> m_output;
    // One status object for every execute of this statement: an apply runs one statement for
    // thousands of rows, and making a status per call shows in its profile.
    Status& CallStatus();
    std::unique_ptr<Status> m_status;
};

} // namespace fb
