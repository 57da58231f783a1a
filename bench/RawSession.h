#pragma once

#include <firebird/Interface.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/StoreLocation.h"

namespace bench {

// One described column of a message (a select's row or a statement's parameters).
struct MessageColumn {
    std::string name;
    unsigned type = 0; // SQL_* without the nullable bit
    int scale = 0;
    unsigned length = 0;
    unsigned offset = 0;
    unsigned nullOffset = 0;
};

// Rows as the client API delivers them: fixed-length output messages, back to back.
struct RecordSet {
    unsigned length = 0;
    std::vector<MessageColumn> columns;
    std::vector<unsigned char> bytes;

    size_t Count() const { return length ? bytes.size() / length : 0; }
    unsigned char* Row(size_t i) { return bytes.data() + i * length; }
    const unsigned char* Row(size_t i) const { return bytes.data() + i * length; }
    int Column(const std::string& name) const;     // -1 when absent
    int64_t Integer(size_t row, int column) const; // integer columns, scale ignored
    void SetInteger(size_t row, int column, int64_t value);
    void AddOne(size_t row, int column); // integer or floating column
};

// A parameter of a statement run for many rows: taken from a column of the row of that number in
// `rows` (the rows as edited, or as read).
struct ParamFrom {
    const RecordSet* rows;
    int column;
};

// The near-physical limit: the Firebird object API used directly, one attachment and one
// transaction (read_committed, rec_version, nowait, like the program's), statements prepared once
// and messages described by the engine's own metadata. Failures throw std::runtime_error with the
// engine's text.
class RawSession {
public:
    explicit RawSession(const StoreLocation& where);
    ~RawSession();
    RawSession(const RawSession&) = delete;
    RawSession& operator=(const RawSession&) = delete;

    // Runs a select and appends up to `limit` rows (all of them when limit is 0) to `rows`, whose
    // layout it sets. The plain loop: one fetchNext per row into the record buffer.
    size_t Fetch(const std::string& sql, RecordSet& rows, size_t limit = 0);
    // Same loop, but every row lands in one preallocated buffer of `limit` rows (a screenful).
    size_t FetchIntoBuffer(const std::string& sql, std::vector<unsigned char>& buffer, size_t limit);

    void ExecuteImmediate(const std::string& sql);
    // Prepares `sql` once and executes it for each listed row of `rows`, the parameters taken from
    // the row's columns named in `paramColumns`, in parameter order.
    void ExecuteForRows(const std::string& sql, const RecordSet& rows, size_t first, size_t count,
                        const std::vector<int>& paramColumns);
    // The same, reading each row back first with checkSql (by the columns keyColumns of `read`,
    // the rows as they were read) and comparing its columns with the row as read, as a client
    // that must not write over another's change does. A row that differs throws.
    void ExecuteCheckedForRows(const std::string& checkSql, const std::vector<int>& keyColumns, const RecordSet& read,
                               const std::string& sql, const RecordSet& rows, size_t first, size_t count,
                               const std::vector<int>& paramColumns);
    // Compare-and-set, the cheapest way a client that must not write over another's change has:
    // `sql` carries the values as read in its where clause and ends with "returning" a column that
    // is never null, so the answer to each execute tells whether it touched its row (all nulls:
    // none; more than one fails in the engine) without asking again. A row not touched throws.
    void ExecuteCasForRows(const std::string& sql, const std::vector<ParamFrom>& params, size_t first, size_t count);
    // Many rows per round trip: the rows go in EXECUTE BLOCKs of at most kBlockRows rows, fewer
    // where the block's text would pass Firebird 3's 64 KB, each row running `sql` (without
    // "returning") with its markers turned into the block's parameters. checked: the block checks
    // after each statement that it touched one row, and a row that did not throws.
    void ExecuteBlockForRows(const std::string& sql, const std::vector<ParamFrom>& params, size_t first, size_t count,
                             bool checked);
    static constexpr size_t kBlockRows = 100;
    void Commit();          // commits and starts the next transaction
    void CommitRetaining(); // commits and goes on in the same transaction context

private:
    void Start();

    Firebird::IMaster* m_master;
    Firebird::IStatus* m_statusObject;
    Firebird::ThrowStatusWrapper m_status;
    Firebird::IAttachment* m_attachment = nullptr;
    Firebird::ITransaction* m_transaction = nullptr;
};

// The engine's text for a failure of the object API.
std::string DescribeFbException(const Firebird::FbException& e);

} // namespace bench
