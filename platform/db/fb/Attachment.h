#pragma once

// Internal to the data layer: one attachment to a database, owned. Move-only; destroyed while
// attached it detaches (a failure there is swallowed: destructors never throw).

#include <firebird/Interface.h>

#include "platform/db/fb/Live.h"
#include "platform/db/fb/Statement.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fb {

class Transaction;

// A database parameter block for the tool and the tests (the components build their own from
// their settings). Text is WIN1251; a plain path is kept on the embedded engine.
struct DpbOptions {
    std::string user = "SYSDBA";
    std::string password; // none sent when empty
    bool plainPath = true;
    int pageSize = 0; // creating: 8192 or 16384; 0 to attach
};
std::string MakeDpb(const DpbOptions& options);

// DDL, SAVEPOINT and the like on an attachment handle: a statement without parameters or results.
void ExecuteImmediate(Firebird::IAttachment* att, Firebird::ITransaction* tr, const std::string& sql, unsigned dialect,
                      const char* operation);

class Attachment {
public:
    Attachment() = default;
    ~Attachment();
    Attachment(Attachment&& other) noexcept;
    Attachment& operator=(Attachment&& other) noexcept;
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;

    // dpb: a complete database parameter block (version byte first). The operation names the
    // caller in a failure.
    static Attachment Attach(const std::string& name, const std::string& dpb,
                             const char* operation = "Attachment::attach");
    static Attachment Create(const std::string& name, const std::string& dpb,
                             const char* operation = "Attachment::create");

    Firebird::IAttachment* get() const { return m_handle; }
    explicit operator bool() const { return m_handle != nullptr; }

    // tpb: a transaction parameter block (see ParameterBlock).
    Transaction Start(const std::string& tpb, const char* operation = "Transaction::start");
    // DDL, SAVEPOINT and the like: a statement without parameters or results.
    void ExecuteImmediate(Firebird::ITransaction* tr, const std::string& sql, unsigned dialect = 3,
                          const char* operation = "Attachment::execute");
    // Runs the statements of a script one after the other in tr (sql::SplitScript makes them).
    void ExecuteScript(Firebird::ITransaction* tr, const std::vector<std::string>& statements, const char* operation);
    // The same in the transaction a wrapper owns.
    void ExecuteImmediate(const Transaction& tr, const std::string& sql, unsigned dialect = 3,
                          const char* operation = "Attachment::execute");
    void ExecuteScript(const Transaction& tr, const std::vector<std::string>& statements, const char* operation);
    // Asks the server whether the attachment is still alive; throws when it is not.
    void Ping(const char* operation = "Attachment::ping");
    // What the server says of this attachment and its database, asked at once: the number it
    // knows the attachment by (CURRENT_CONNECTION, MON$ATTACHMENT_ID), and the moment the
    // database was created, as the bytes of its timestamp (another file at the same path has
    // another one).
    struct Identity {
        std::int64_t id = 0;
        std::string created;
    };
    Identity Describe(const char* operation = "Attachment::describe");
    // The statement of this text, prepared on this attachment the first time it is asked for and
    // kept until the attachment detaches, drops or is abandoned: for the queries on the system
    // tables that the data layer asks at every open and post. Only the compile is kept; every
    // execute reads the rows anew. tra is the transaction of the first prepare.
    Statement& Kept(Firebird::ITransaction* tra, const std::string& text);
    Statement& Kept(const Transaction& tra, const std::string& text);
    void Detach(const char* operation = "Attachment::detach");
    void Drop();
    // Gives up the handle without detaching (after the connection is known to be lost).
    void Abandon();

private:
    explicit Attachment(Firebird::IAttachment* handle) : m_handle(handle) {}
    // The kept statements freed while the attachment still serves them, or dropped unused when
    // it is gone.
    void FreeKept() noexcept;
    void AbandonKept() noexcept;

    Counted<Firebird::IAttachment, Kind::Attachment> m_handle;
    std::map<std::string, std::unique_ptr<Statement>, std::less<>> m_kept;
};

} // namespace fb
