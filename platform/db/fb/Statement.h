#pragma once

// Internal to the data layer: one prepared statement, owned and move-only. Released with free()
// at destruction (a failure there is swallowed: destructors never throw).

#include <cstdint>
#include <memory>
#include <string>

#include "platform/db/fb/Cursor.h"
#include "platform/db/fb/Live.h"
#include "platform/db/fb/Status.h"

namespace fb {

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

    bool Valid() const { return m_stmt != nullptr; }
    Firebird::IStatement* Get() const { return m_stmt.get(); }
    Firebird::IMessageMetadata* InputMetadata() const { return m_input.get(); }
    Firebird::IMessageMetadata* OutputMetadata() const { return m_output.get(); }

    // Runs a statement that returns at most one row (out may be null).
    void Execute(Firebird::ITransaction* tra, Firebird::IMessageMetadata* inMeta, void* in,
                 Firebird::IMessageMetadata* outMeta, void* out);
    Cursor OpenCursor(Firebird::ITransaction* tra, Firebird::IMessageMetadata* inMeta, void* in,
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
