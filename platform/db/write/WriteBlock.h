#pragma once

// Internal to the data layer: the rows of one pass of an apply written many to a round trip.
//
// Over a server every execute is a round trip. A WriteBlock runs the pass's statement for many
// rows in one EXECUTE BLOCK: the rows' values are the block's input parameters; for each row the
// block sets its local variables, named as the statement's markers (:NAME becomes the variable
// NAME), from that row's parameters and runs the statement's text as it stands, so that its
// triggers fire as they do for the statement alone. With touch, a row whose statement touched no
// row ends the block, and its position is the block's one output value. A statement whose markers
// are positional (?) has each marker made a variable of the block first.
//
// A block is cut by the size of its text and of its message (Firebird 3's limits, 64 KB each),
// and by the engine's 256 contexts a request may hold: a block the engine refuses as too big is
// prepared again with half the rows, and the rows that fitted are kept for the statement's text
// for the rest of the run. A row too big for a block of its own makes the WriteBlock unusable,
// and the pass goes one statement a row.

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/db/fb/Message.h"
#include "platform/db/fb/Statement.h"

class WriteBlock {
public:
    // One marker position of the statement: its name (as the server reads it: an unquoted name
    // upper-cased; empty for a positional ?), the type its variable is declared with, and the slot
    // of its values in the rows' messages. Positions of one name share one variable, set from the
    // first of them.
    struct Param {
        QString name;
        QString type;
        fb::Column slot;
    };

    // The check that a row is still as it was read, before its statement: the select that reads
    // it back (as written, like the statement), locked, and each of its columns compared, as
    // stored, with the row's value as read.
    struct Check {
        QString select;
        std::size_t params = 0; // its marker positions: the next so many after the statement's
        struct Column {
            QString type;       // the variable the column is read into
            bool text = false;  // compared byte for byte, length and all
            unsigned bytes = 0; // the most bytes a text value takes
            std::size_t asRead; // the position whose value it is compared with; kNotCompared
        };
        std::vector<Column> columns;
    };
    static constexpr std::size_t kNotCompared = static_cast<std::size_t>(-1);
    // How a row ended its block, where it did not run through.
    enum class Stop { TouchedNone, Gone, Changed, Ambiguous };

    // statement: the text as written, in the markers' form the params give; rowLayout: the layout
    // of one row's parameter message (the params' slots, in order): the statement's positions,
    // then, with a check, the check's own and the values compared.
    WriteBlock(const QString& statement, std::vector<Param> params, const fb::MessageLayout& rowLayout, bool touch,
               fb::Attachment& att, fb::Transaction& tra, const Check* check = nullptr);
    ~WriteBlock();
    WriteBlock(const WriteBlock&) = delete;
    WriteBlock& operator=(const WriteBlock&) = delete;

    // False when no block can carry a row: a type without a name here, or a row over the limits.
    bool Usable() const { return m_usable; }

    // Runs the statement for n rows whose parameter messages lie one after another from rows
    // (the row layout's length each), in as few blocks as the limits allow, and returns how many
    // ran. With touch, touched[i] is 1 for a row whose statement touched a row; the run ends after
    // the first that touched none (touched 0). A block the engine refused undid itself: its rows
    // did not run, the count is that of the blocks before it, and the failure goes into failure.
    // With a check, a row found not as read ends the block before its statement: the count is
    // of the rows before it, and stop tells why (a row that touched none: Stop::TouchedNone).
    std::size_t Run(const std::uint8_t* rows, std::size_t n, std::uint64_t* touched, std::exception_ptr& failure,
                    std::optional<Stop>& stop);
    bool Checks() const { return m_checks; }

    // The text of a block of rows rows (for its tests).
    QString Text(std::size_t rows) const;

private:
    struct Prepared;
    Prepared& Block(std::size_t rows);
    // Rows of the next block, at most n, within the size limits and what the engine took.
    std::size_t RowsFor(std::size_t n) const;
    // A row's input parameters as the block declares them, and its part of the block's body.
    QString InputsText(std::size_t row) const;
    QString RowText(std::size_t row) const;

    // A statement's text made ready to stand in a block, its positional markers made variables
    // (prefix and the position), a closing semicolon dropped; empty when it cannot be.
    QString Body(const QString& text, std::size_t first, std::size_t count, const QString& prefix);
    QString Assignments(std::size_t row, std::size_t first, std::size_t count) const;
    QString InputOf(std::size_t row, std::size_t position) const;

    QString m_body;      // the statement's text, ready to stand in a block
    QString m_checkBody; // the check's, locking its rows
    std::vector<Param> m_params;
    std::size_t m_statementParams = 0;
    std::size_t m_checkParams = 0;
    std::vector<Check::Column> m_checkColumns;
    bool m_checks = false;
    std::vector<std::size_t> m_inputs;    // the positions that are inputs of the block, a row each
    std::vector<std::size_t> m_inputOf;   // each position's input, by index into m_inputs
    std::vector<std::size_t> m_variables; // the first position of each variable name
    fb::MessageLayout m_rowLayout;
    bool m_touch;
    fb::Attachment& m_att;
    fb::Transaction& m_tra;
    bool m_usable = false;
    std::size_t m_fixedBytes = 0; // the text of a block without its rows
    std::size_t m_rowBytes = 0;   // the text a row adds, at most
    std::size_t m_rowMessage = 0; // the message a row adds, at most
    std::size_t m_maxRows = 0;    // what the limits allow
    std::map<std::size_t, std::unique_ptr<Prepared>> m_blocks;
    std::vector<std::uint8_t> m_in;
};
