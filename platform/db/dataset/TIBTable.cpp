#include "platform/db/dataset/TIBTable.h"

#include "platform/db/fb/DatabaseError.h"
#include "platform/db/failure/StoreFactError.h"
#include "platform/db/connection/TIBDatabase.h"
#include "platform/db/write/TableMetadata.h"

struct TIBTable::Meta {
    TableMetadata table;
    std::vector<int> key;       // fields of the primary key, in key order
    std::vector<int> writable;  // fields that insert and update write
    std::vector<int> matchable; // fields that find a row of a table without a key
};

TIBTable::TIBTable(QObject* owner) : TIBCustomDataSet(owner)
{
    // the table's structure is read again at every open
    connect(this, &TIBCustomDataSet::ActiveChanged, this, [this] {
        if (!Active()) {
            m_meta.reset();
        }
    });
}

TIBTable::~TIBTable() = default;

void TIBTable::SetTableName(const QString& name)
{
    if (Active()) {
        throw UsageError(Name().toStdString() + ": TableName cannot change while the table is open");
    }
    m_tableName = name;
}

QString TIBTable::SelectText() const
{
    if (m_tableName.isEmpty()) {
        throw UsageError(Name().toStdString() + ": no TableName");
    }
    if (m_tableName.toUtf8().size() > TableMetadata::kMaxIdentifierBytes) {
        throw UsageError(Name().toStdString() + ": TableName \"" + m_tableName.toStdString() +
                         "\" is longer than 31 bytes, no table can have it");
    }
    return QStringLiteral("select * from ") + TableMetadata::Quote(m_tableName);
}

const TIBTable::Meta& TIBTable::Metadata()
{
    if (m_meta) {
        return *m_meta;
    }
    auto meta = std::make_unique<Meta>();
    ClientAttachment(); // connected, or a UsageError saying it is not
    meta->table = TableMetadata::Load(Database()->Attachment(), ClientTransaction(), m_tableName);
    for (const QString& column : meta->table.PrimaryKey()) {
        TField* f = FindField(column);
        if (!f || f->FieldName() != column) {
            meta->key.clear(); // the key is not among the columns read: match on all of them
            break;
        }
        meta->key.push_back(f->Index());
    }
    for (int i = 0; i < FieldCount(); ++i) {
        TField* f = Fields(i);
        if (!meta->table.IsComputed(f->FieldName())) {
            meta->writable.push_back(i);
        }
        if (f->DataType() != TFieldType::ftMemo && f->DataType() != TFieldType::ftUnknown) {
            meta->matchable.push_back(i);
        }
    }
    m_meta = std::move(meta);
    return *m_meta;
}

QString TIBTable::WhereClause(std::vector<ParamBinding>& params, bool oneRow)
{
    const Meta& meta = Metadata();
    QStringList terms;
    if (!meta.key.empty()) {
        for (int f : meta.key) {
            terms << TableMetadata::Quote(Fields(f)->FieldName()) + QStringLiteral(" = ?");
            params.push_back({f, true});
        }
        return QStringLiteral(" where ") + terms.join(QStringLiteral(" and "));
    }
    if (meta.matchable.empty()) {
        throw StoreFactError(StoreFactError::Fact::NoRowKey, m_tableName.toStdString(),
                             Name().toStdString() + ": the table has no key and no column to find a row by");
    }
    for (int f : meta.matchable) {
        terms << TableMetadata::Quote(Fields(f)->FieldName()) + QStringLiteral(" is not distinct from ?");
        params.push_back({f, true});
    }
    return QStringLiteral(" where ") + terms.join(QStringLiteral(" and ")) +
        (oneRow ? QStringLiteral(" rows 1") : QString());
}

TIBCustomDataSet::RowStatement TIBTable::WriteStatement(ChangeKind kind)
{
    const Meta& meta = Metadata();
    const QString table = TableMetadata::Quote(m_tableName);
    RowStatement s;
    switch (kind) {
    case ChangeKind::Insert: {
        QStringList columns, marks;
        for (int f : meta.writable) {
            columns << TableMetadata::Quote(Fields(f)->FieldName());
            marks << QStringLiteral("?");
            s.params.push_back({f, false});
        }
        s.text = QStringLiteral("insert into %1 (%2) values (%3)")
                     .arg(table, columns.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")));
        s.mustTouchRow = false;
        break;
    }
    case ChangeKind::Modify: {
        QStringList sets;
        for (int f : meta.writable) {
            sets << TableMetadata::Quote(Fields(f)->FieldName()) + QStringLiteral(" = ?");
            s.params.push_back({f, false});
        }
        s.text = QStringLiteral("update %1 set %2").arg(table, sets.join(QStringLiteral(", ")));
        s.text += WhereClause(s.params);
        s.mustTouchRow = true;
        break;
    }
    case ChangeKind::Delete:
        s.text = QStringLiteral("delete from ") + table;
        s.text += WhereClause(s.params);
        s.mustTouchRow = true;
        break;
    }
    // by the primary key, or "rows 1" without one
    s.atMostOneRow = kind != ChangeKind::Insert;
    s.table = m_tableName;
    return s;
}

std::vector<bool> TIBTable::WrittenFields()
{
    m_meta.reset(); // this open's table, as the server has it now
    std::vector<bool> written(static_cast<std::size_t>(FieldCount()), false);
    for (int f : Metadata().writable) {
        written[static_cast<std::size_t>(f)] = true;
    }
    return written;
}

TIBCustomDataSet::RowStatement TIBTable::RefreshStatement()
{
    RowStatement s;
    s.text = SelectText();
    s.text += WhereClause(s.params);
    s.mustTouchRow = true;
    return s;
}

TIBCustomDataSet::RowCheck TIBTable::CheckStatement()
{
    const Meta& meta = Metadata();
    RowCheck check;
    // Without a key every row that agrees with the row as read is read: they must all be equal
    // to it in every column, memos included, or the write could land on a row the user did not
    // edit.
    check.one.text = SelectText() + WhereClause(check.one.params, false);
    check.one.mustTouchRow = true;
    if (!meta.key.empty()) {
        check.batchTable = TableMetadata::Quote(m_tableName);
        for (int f : meta.key) {
            check.batchKey.emplace_back(TableMetadata::Quote(Fields(f)->FieldName()), f);
        }
    }
    return check;
}

std::optional<bool> TIBTable::KnownWritingTriggers(const QString& table) const
{
    // the open read the table's triggers with its key and its computed columns
    if (m_meta && table == m_tableName) {
        return m_meta->table.HasWritingTriggers();
    }
    return std::nullopt;
}

std::vector<int> TIBTable::KeyFields() const
{
    // known once the table's structure was read for a write; never asked of the server here
    return m_meta ? m_meta->key : std::vector<int>{};
}
