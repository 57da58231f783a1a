#pragma once

#include <QPointer>

#include "platform/db/dataset/TIBCustomDataSet.h"
#include "platform/db/dataset/TIBUpdateSQL.h"

// A dataset over one select (SQL, lines joined with "\n"). Its cached changes are written with
// the statements of its UpdateObject, each prepared once per apply; a modify or delete that
// finds no row on the server fails the apply. Refresh re-reads the current row with RefreshSQL.
// Without an UpdateObject, applying pending changes throws UsageError.
class TIBQuery : public TIBCustomDataSet {
    Q_OBJECT
    Q_PROPERTY(QStringList SQL READ SQL WRITE SetSQL)
    Q_PROPERTY(TIBUpdateSQL* UpdateObject READ UpdateObject WRITE SetUpdateObject)
public:
    explicit TIBQuery(QObject* owner = nullptr);
    ~TIBQuery() override;

    QStringList SQL() const { return m_sql; }
    void SetSQL(const QStringList& lines);
    TIBUpdateSQL* UpdateObject() const { return m_updateObject; }
    void SetUpdateObject(TIBUpdateSQL* updateObject) { m_updateObject = updateObject; }

protected:
    QString SelectText() const override;
    RowStatement WriteStatement(ChangeKind kind) override;
    RowStatement RefreshStatement() override;
    std::vector<int> KeyFields() const override;
    std::vector<bool> WrittenFields() override;

private:
    QStringList m_sql;
    QPointer<TIBUpdateSQL> m_updateObject; // null once it is destroyed
};
