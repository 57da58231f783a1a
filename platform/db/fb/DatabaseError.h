#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/core/Errors.h"

// A failure reported by the Firebird engine or client. It carries everything the status vector
// said: the engine's text (all messages of the vector, joined with " | "), every GDS code found
// anywhere in the vector (the first is often only the generic "Dynamic SQL Error"), the SQLCODE,
// the SQLSTATE and the operation of ours that failed, e.g. "Transaction::commitRetaining".
// what() is "<operation>: <engine text>". It never holds a password.
class DatabaseError : public std::runtime_error {
public:
    // What the failure means for the user, worked out from the codes where it was made.
    enum class Cause {
        Other,
        StoreMissing,   // the database file does not exist
        StoreUnusable,  // it exists, but cannot be opened: no access, or not a database
        EngineMode,     // the file is held by an engine of another mode (a server, say)
        NoServer,       // no server answers at the address
        LoginRefused,   // the user name or the password is refused
        TableMissing,   // a table the statement names does not exist; Subject() names it
        ConnectionLost, // the connection to the server broke
        Conflict,       // another user changed or holds the row (SQLSTATE 40001)
    };

    // What is known of the failure beyond the engine's own words, given whole where the failure is
    // thrown: a failure is never changed on its way up, a wider one is thrown in its place.
    struct Meaning {
        Cause cause = Cause::Other; // Other with SQLSTATE 40001 is taken as Conflict
        std::string subject;        // what the cause names: the missing table, the silent server
        // What the user is to be told, when the code that threw knew better than the cause alone
        // (the connection knows which store it opened); empty otherwise.
        std::string userText;
        // The row whose statement failed, when the failure came from writing one: the table and
        // the row's key as text (e.g. "KODTOV=1, KODPOSTAVSC=101").
        std::string table;
        std::string rowKey;
    };

    DatabaseError(std::string operation, std::string engineText, std::vector<std::intptr_t> gdsCodes, int sqlCode,
                  std::string sqlState);
    DatabaseError(std::string operation, std::string engineText, std::vector<std::intptr_t> gdsCodes, int sqlCode,
                  std::string sqlState, Meaning meaning);
    // The failure same, told under another operation and text, with what is known of it now: its
    // codes, SQLCODE and SQLSTATE stay.
    DatabaseError(const DatabaseError& same, std::string operation, std::string engineText, Meaning meaning);

    const std::string& Operation() const { return m_operation; }
    const std::string& EngineText() const { return m_engineText; }
    const std::vector<std::intptr_t>& GdsCodes() const { return m_gdsCodes; }
    int SqlCode() const { return m_sqlCode; }
    const std::string& SqlState() const { return m_sqlState; }

    // True when the code appears anywhere in the status vector.
    bool HasCode(std::intptr_t gdsCode) const;

    // A secret (the connection password) that no error text may carry: every later DatabaseError
    // has it replaced by "***" in its texts. Only a guard: the engine does not echo passwords.
    static void AddSecret(const std::string& secret);

    const Meaning& GetMeaning() const { return m_meaning; }
    Cause GetCause() const { return m_meaning.cause; }
    const std::string& Subject() const { return m_meaning.subject; }
    const std::string& UserText() const { return m_meaning.userText; }
    const std::string& Table() const { return m_meaning.table; }
    const std::string& RowKey() const { return m_meaning.rowKey; }

private:
    std::string m_operation;
    std::string m_engineText;
    std::vector<std::intptr_t> m_gdsCodes;
    int m_sqlCode;
    std::string m_sqlState;
    Meaning m_meaning;
};

// A write conflict that the client finds itself, not the engine: a row to modify or delete that
// the server no longer holds as it was read (another user changed or deleted it). It has the
// engine's SQLSTATE for a conflict, 40001, and SQLCODE -913, so that callers treat it as they
// treat the engine's own update conflict, and a GDS code of our own (outside the engine's range)
// that tells the two apart.
class ConflictError : public DatabaseError {
public:
    static constexpr std::intptr_t kCode = 0x534B0001;
    // table and rowKey: the row or rows found changed, when they are known (see Meaning).
    ConflictError(std::string operation, std::string text, std::string table = {}, std::string rowKey = {});
};

// A post whose commit was sent to the server and whose answer was lost with the connection: the
// server may have carried it out or not. It stays in doubt until the rows are read back; the
// cached changes are kept meanwhile (see TIBDatabase::ApplyUpdates). A GDS code of our own tells
// it apart from the connection loss it comes from, whose codes it also carries.
class CommitInDoubt : public DatabaseError {
public:
    static constexpr std::intptr_t kCode = 0x534B0002;
    explicit CommitInDoubt(const DatabaseError& loss);
};

// Long work stopped halfway at the request of whoever waits for it (the program is ending): a post
// stopped so is undone as a whole, as after any failure.
class WorkStopped : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Text that a field refuses: not a number, out of range, too long, not representable in WIN1251,
// an impossible date, a required value missing. The message is Russian, names the field and the
// reason, and is meant for the user.
class InputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
