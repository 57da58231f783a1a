#pragma once

// Internal to the data layer: reading rows back from the server, for a dataset.
//
// RowReader reads single rows again with the dataset's refresh statement, prepared once, and
// puts the server's values into the rows as read.
//
// ConflictCheck reads the rows of cached modifications and deletions before they are written, and
// compares them with the values the dataset read, as they are stored: numbers at their scale, CHAR
// without the blanks that pad it, VARCHAR to the last blank, text byte for byte whatever the
// column's collation calls equal (a name whose case another client corrected is a change), NULL
// equal to NULL, blobs by their contents. A row that differs was changed by another client since
// it was read; writing over it would lose that change. Every row is read WITH LOCK, so that from
// the read to the commit no other client can change it: a change committed between the check and
// the write would otherwise be overwritten, and both clients told that their post was saved.
// Under the shared transaction's nowait a row that another client holds fails the read at once.
// Where a unique key identifies the rows and no memo is read, many rows are read (and locked) by
// one statement that finds them by their keys; a batch in which a row is missing or differs is
// read again row by row to find the rows that differ.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/db/dataset/DataSetImpl.h"

class RowReader {
public:
    // refresh: the dataset's statement that reads a row back; without one (the dataset cannot
    // re-read rows) Valid() is false.
    RowReader(const TIBCustomDataSet& ds, TIBCustomDataSet::Impl& d,
              const TIBCustomDataSet::Impl::RowStatement& refresh, fb::Attachment& att, fb::Transaction& tra);
    bool Valid() const { return m_stmt.Valid(); }
    // Reads the row of a record as read (row) by its values into it; false when the server no
    // longer has it (the record is then unchanged).
    bool Read(std::uint8_t* row);
    // Reads the row found by the values of `by` (taken as read and as edited alike) into `into`:
    // the columns the statement gives take the server's values, the others stay. How many rows
    // the server gave, counted up to two; `into` is only written when it gave exactly one.
    std::size_t ReadInto(const std::uint8_t* by, std::uint8_t* into);

private:
    // The row in m_buf into row's slots.
    void Take(std::uint8_t* row);

    TIBCustomDataSet::Impl& m_d;
    fb::Attachment& m_att;
    fb::Transaction& m_tra;
    fb::Statement m_stmt;
    std::unique_ptr<TIBCustomDataSet::Impl::Binder> m_binder;
    fb::Metadata m_outMeta;
    fb::MessageLayout m_out;
    std::vector<int> m_target;
    std::vector<std::uint8_t> m_buf;
    std::vector<std::uint8_t> m_first;
};

class ConflictCheck {
public:
    enum class Verdict { Same, Changed, Gone, Ambiguous };

    // plan: the dataset's check (CheckStatement); batchRows: at most this many rows per statement
    // where the plan allows it.
    ConflictCheck(const TIBCustomDataSet& ds, TIBCustomDataSet::Impl& d, fb::Attachment& att, fb::Transaction& tra,
                  const TIBCustomDataSet::Impl::RowCheck& plan, std::size_t batchRows);
    ~ConflictCheck();

    // The dataset has a statement to read its rows with.
    bool Enabled() const { return m_one.stmt.Valid(); }
    // Rows read by one statement (1 when one at a time).
    std::size_t BatchRows() const { return m_batchRows; }
    // The verdict for each slot of the row order at positions [first, first + n) of pos. The rows
    // read stay locked by the transaction until it ends or the savepoint around them is undone.
    // A read that fails (another client holds the row) throws the engine's failure; FailedRow()
    // then names the position in pos of the row it failed on.
    void Check(const std::vector<std::uint32_t>& pos, std::size_t first, std::size_t n, std::vector<Verdict>& out);
    std::size_t FailedRow() const { return m_failedRow; }

private:
    struct Reader {
        fb::Statement stmt;
        fb::Metadata outMeta;
        fb::MessageLayout out;
        std::vector<int> target; // the field of each output column, -1 for none
        std::vector<std::uint8_t> buf;
    };
    // The rows of a batch read by their keys: the key columns first, then the others compared.
    struct Batch {
        Reader read;
        fb::Metadata inMeta;
        fb::MessageLayout in;
        std::vector<std::uint8_t> inBuf;
        std::vector<bool> same; // which rows of the batch the server holds as read
        std::size_t rows = 1;
    };
    Batch& MakeBatch(std::size_t rows);
    // Whether the batch of rows [first, first + n) of pos is, every row of it, as read.
    bool BatchSame(const std::vector<std::uint32_t>& pos, std::size_t first, std::size_t n);
    Verdict Compare(const Reader& r, const std::uint8_t* now, const std::uint8_t* asRead) const;
    bool SameValue(const fb::Column& now, const std::uint8_t* nowMsg, const fb::Column& then,
                   const std::uint8_t* asRead) const;
    std::string BlobBytes(const fb::BlobId& id) const;

    TIBCustomDataSet::Impl& m_d;
    fb::Attachment& m_att;
    fb::Transaction& m_tra;
    Reader m_one;
    std::unique_ptr<TIBCustomDataSet::Impl::Binder> m_oneBinder;
    QString m_batchTable;
    std::vector<std::pair<QString, int>> m_batchKey;     // each key column, quoted, and its field
    std::vector<std::pair<QString, int>> m_batchColumns; // the other columns compared
    std::unordered_map<std::size_t, std::unique_ptr<Batch>> m_batches;
    std::size_t m_batchRows = 1;
    std::size_t m_failedRow = 0;
    bool m_remote = false; // a batch goes over a network
};
