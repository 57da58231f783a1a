#pragma once

#include <cstdint>

class QString;
namespace fb {
struct Column;
}

// What a field needs of its dataset, and all it sees of the dataset's state: the slots and
// records of the rows to read, and the edit of the current row to write into. The dataset
// implements it for its own fields.
class FieldHost {
public:
    // The slot of a field in a record.
    virtual const fb::Column& FieldColumn(int field) const = 0;
    // A visible row's values as they stand: as edited while the row is being edited.
    virtual const std::uint8_t* FieldRecord(int row) const = 0;
    // Throws UsageError naming the operation when the dataset is not open.
    virtual void CheckFieldEdit(const char* operation) const = 0;
    // Starts the edit of the current row unless it is being edited or inserted already (on an
    // empty dataset, an append), marks it as set, and gives its record as edited.
    virtual std::uint8_t* BeginFieldEdit() = 0;
    // Keeps the text of an edited memo for the memo's slot in rec until it is written.
    virtual void WriteMemo(const fb::Column& c, std::uint8_t* rec, const QString& text) = 0;
    // A field of the row being edited was set: the row's observers are told.
    virtual void FieldEdited() = 0;

protected:
    ~FieldHost() = default;
};
