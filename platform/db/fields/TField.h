#pragma once

#include <QString>
#include <QVariant>

#include <cstdint>

class FieldHost;
class TIBCustomDataSet;

enum class TFieldType {
    ftUnknown,
    ftSmallint, // SMALLINT, 16-bit signed
    ftInteger,  // INTEGER
    ftLargeint, // BIGINT
    ftFloat,    // FLOAT and DOUBLE PRECISION
    ftBCD,      // NUMERIC/DECIMAL, held exactly as a scaled 64-bit integer
    ftString,   // CHAR (Fixed() true) and VARCHAR, Size() in characters
    ftDate,     // DATE
    ftTime,     // TIME
    ftDateTime, // TIMESTAMP
    ftMemo,     // text BLOB
};

// One column of an open dataset. It reads and writes the dataset's current row: the values as
// edited while the row is being edited or inserted, else the row's current values. Text from the
// user goes through SetText, which parses strictly (numbers take "12.5" and "12,5"; dates
// dd.mm.yyyy or yyyy-mm-dd, checked for existence; strings never longer than Size() and only
// characters WIN1251 holds) and throws InputError with a Russian message
// naming the field and the reason; a refused text changes nothing. Empty text means NULL for every
// kind of field; a string keeps its blanks, except that blanks alone in a required string count
// as empty. A required field refuses NULL at Post, not when it is set.
class TField {
public:
    // host: what the field reads and edits of its dataset.
    TField(TIBCustomDataSet* dataSet, FieldHost& host, int index);
    virtual ~TField();

    const QString& FieldName() const { return m_name; }
    int Index() const { return m_index; }
    TFieldType DataType() const { return m_type; }
    int Size() const { return m_size; }    // characters for strings, 0 otherwise
    int Scale() const { return m_scale; }  // digits after the point for ftBCD
    bool Fixed() const { return m_fixed; } // CHAR rather than VARCHAR
    bool Required() const { return m_required; }
    // No statement of the dataset writes this field (a column the update statements leave out,
    // a computed column): it cannot be changed, so that nothing typed is silently dropped.
    bool ReadOnly() const { return m_readOnly; }
    void SetReadOnly(bool readOnly) { m_readOnly = readOnly; }
    // Throws InputError naming the field when it is read-only.
    void CheckWritable() const;
    TIBCustomDataSet* DataSet() const { return m_dataSet; }

    bool IsNull() const;
    // QVariant of: qint16/qint32/qint64 for integers, double for floats, QString for strings and
    // memos, QDate, QTime, QDateTime. ftBCD gives its text ("12.50") so that nothing is rounded.
    QVariant Value() const;
    QString AsString() const;    // empty for NULL
    QString DisplayText() const; // what a grid cell shows; CHAR without its trailing pad
    qint64 AsLargeInt() const;

    void SetText(const QString& text);    // parse, check, store; throws InputError
    void SetValue(const QVariant& value); // typed store; throws InputError when out of range
    // Makes the value NULL. A required field is checked at Post, so a cell can be cleared while
    // the row is edited.
    void SetNull();

    // Set by the dataset when it opens.
    void Describe(const QString& name, TFieldType type, int size, int scale, bool fixed, bool required);

private:
    TIBCustomDataSet* m_dataSet;
    FieldHost& m_host;
    int m_index;
    QString m_name;
    TFieldType m_type = TFieldType::ftUnknown;
    int m_size = 0;
    int m_scale = 0;
    bool m_fixed = false;
    bool m_required = false;
    bool m_readOnly = false;

    void StoreNull();
    void StoreText(const QString& input);
};
