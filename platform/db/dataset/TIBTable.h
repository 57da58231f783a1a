#pragma once

#include <QVariantList>

#include <memory>

#include "platform/db/dataset/TIBCustomDataSet.h"

// A dataset over one whole table, named by TableName (a quoted identifier in every statement).
// Its fields are the table's columns as the server has them now; it writes its cached changes
// with statements it builds from the server's metadata, finding rows by the primary key as read
// (by all columns as read when the table has none). The stored FieldDefs and IndexDefs are kept
// as the definition gives them (lists of maps) and describe the table the definition was made on.
// The key and the computed columns are read from the system tables at the first apply or refresh
// after each open, and every statement is built once per apply. A table without a primary key is
// matched on all its non-blob columns as read (IS NOT DISTINCT FROM, so NULLs match), one row at a
// time (ROWS 1), so that one of two equal rows is never written twice; before it is written, the
// apply makes sure that every row that matches equals the row as read in all its columns, memos
// included, so that a change never lands on a row the user did not edit.
class TIBTable : public TIBCustomDataSet {
    Q_OBJECT
    Q_PROPERTY(QString TableName READ TableName WRITE SetTableName)
    Q_PROPERTY(QVariantList FieldDefs READ FieldDefs WRITE SetFieldDefs)
    Q_PROPERTY(QVariantList IndexDefs READ IndexDefs WRITE SetIndexDefs)
    Q_PROPERTY(bool StoreDefs READ StoreDefs WRITE SetStoreDefs)
public:
    explicit TIBTable(QObject* owner = nullptr);
    ~TIBTable() override;

    QString TableName() const { return m_tableName; }
    void SetTableName(const QString& name); // UsageError while the table is open
    QVariantList FieldDefs() const { return m_fieldDefs; }
    void SetFieldDefs(const QVariantList& defs) { m_fieldDefs = defs; }
    QVariantList IndexDefs() const { return m_indexDefs; }
    void SetIndexDefs(const QVariantList& defs) { m_indexDefs = defs; }
    bool StoreDefs() const { return m_storeDefs; }
    void SetStoreDefs(bool on) { m_storeDefs = on; }

protected:
    QString SelectText() const override;
    RowStatement WriteStatement(ChangeKind kind) override;
    RowStatement RefreshStatement() override;
    RowCheck CheckStatement() override;
    std::vector<int> KeyFields() const override;
    std::vector<bool> WrittenFields() override;
    std::optional<bool> KnownWritingTriggers(const QString& table) const override;

private:
    struct Meta;
    const Meta& Metadata();
    // " where ..." finding the row by its key (or all columns) as read, and its bindings;
    // without a key, limited to one row unless oneRow is false.
    QString WhereClause(std::vector<ParamBinding>& params, bool oneRow = true);

    std::unique_ptr<Meta> m_meta;
    QString m_tableName;
    QVariantList m_fieldDefs;
    QVariantList m_indexDefs;
    bool m_storeDefs = false;
};
