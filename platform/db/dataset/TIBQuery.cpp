#include "platform/db/dataset/TIBQuery.h"

#include "platform/db/fb/DatabaseError.h"
#include "platform/db/sql/ParamText.h"

#include <algorithm>

TIBQuery::TIBQuery(QObject* owner) : TIBCustomDataSet(owner) {}

TIBQuery::~TIBQuery() = default;

void TIBQuery::SetSQL(const QStringList& lines)
{
    if (Active()) {
        throw UsageError(Name().toStdString() + ": SQL cannot change while the query is open");
    }
    m_sql = lines;
}

QString TIBQuery::SelectText() const
{
    return m_sql.join(u'\n');
}

TIBCustomDataSet::RowStatement TIBQuery::WriteStatement(ChangeKind kind)
{
    if (!m_updateObject) {
        throw UsageError(Name().toStdString() + ": cached changes cannot be written without an UpdateObject");
    }
    QStringList lines;
    const char* what = "";
    switch (kind) {
    case ChangeKind::Insert:
        lines = m_updateObject->InsertSQL();
        what = "InsertSQL";
        break;
    case ChangeKind::Modify:
        lines = m_updateObject->ModifySQL();
        what = "ModifySQL";
        break;
    case ChangeKind::Delete:
        lines = m_updateObject->DeleteSQL();
        what = "DeleteSQL";
        break;
    }
    const QString text = lines.join(u'\n');
    if (text.trimmed().isEmpty()) {
        throw UsageError(Name().toStdString() + ": " + what + " is empty, the change cannot be written");
    }
    const ParamText params(text);
    // an insert has no row to find; a modify or delete that finds none has lost the user's change
    return {params.WireText(), BindByName(params.Names()), kind != ChangeKind::Insert, false, {}, text};
}

TIBCustomDataSet::RowStatement TIBQuery::RefreshStatement()
{
    if (!m_updateObject) {
        return {};
    }
    const QString text = m_updateObject->RefreshSQL().join(u'\n');
    if (text.trimmed().isEmpty()) {
        return {};
    }
    const ParamText params(text);
    return {params.WireText(), BindByName(params.Names()), true, false, {}, text};
}

std::vector<int> TIBQuery::KeyFields() const
{
    // the fields by which the update statements find a row: their OLD_ parameters
    std::vector<int> key;
    if (!m_updateObject) {
        return key;
    }
    for (const QStringList& lines : {m_updateObject->ModifySQL(), m_updateObject->DeleteSQL()}) {
        const ParamText params(lines.join(u'\n'));
        for (const QString& name : params.Names()) {
            if (!name.startsWith(QLatin1String("OLD_"))) {
                continue;
            }
            if (TField* f = FindField(name.mid(4)); f && std::find(key.begin(), key.end(), f->Index()) == key.end()) {
                key.push_back(f->Index());
            }
        }
        if (!key.empty()) {
            break;
        }
    }
    return key;
}

std::vector<bool> TIBQuery::WrittenFields()
{
    if (!m_updateObject) {
        // nothing is written at all: the apply says so for every change
        return std::vector<bool>(static_cast<std::size_t>(FieldCount()), true);
    }
    std::vector<bool> written(static_cast<std::size_t>(FieldCount()), false);
    // A field goes to the server as edited through a parameter of its name in the modify or
    // the insert statement; OLD_ parameters only find the row.
    for (const QStringList& lines : {m_updateObject->ModifySQL(), m_updateObject->InsertSQL()}) {
        const ParamText params(lines.join(u'\n'));
        for (const QString& name : params.Names()) {
            if (name.startsWith(QLatin1String("OLD_"), Qt::CaseInsensitive) && FindField(name.mid(4))) {
                continue;
            }
            if (const TField* f = FindField(name)) {
                written[static_cast<std::size_t>(f->Index())] = true;
            }
        }
    }
    return written;
}
