#pragma once

#include <QStringList>

#include "platform/core/TComponent.h"

// The four statements with which a query writes its cached changes and re-reads one row. Each is
// a list of lines; the statement's text is the lines joined with "\n". Parameters are written
// :"NAME" (the value as edited) and :"OLD_NAME" (the value as read).
class TIBUpdateSQL : public TComponent {
    Q_OBJECT
    Q_PROPERTY(QStringList RefreshSQL READ RefreshSQL WRITE SetRefreshSQL)
    Q_PROPERTY(QStringList ModifySQL READ ModifySQL WRITE SetModifySQL)
    Q_PROPERTY(QStringList InsertSQL READ InsertSQL WRITE SetInsertSQL)
    Q_PROPERTY(QStringList DeleteSQL READ DeleteSQL WRITE SetDeleteSQL)
public:
    explicit TIBUpdateSQL(QObject* owner = nullptr) : TComponent(owner) {}

    QStringList RefreshSQL() const { return m_refresh; }
    void SetRefreshSQL(const QStringList& lines) { m_refresh = lines; }
    QStringList ModifySQL() const { return m_modify; }
    void SetModifySQL(const QStringList& lines) { m_modify = lines; }
    QStringList InsertSQL() const { return m_insert; }
    void SetInsertSQL(const QStringList& lines) { m_insert = lines; }
    QStringList DeleteSQL() const { return m_delete; }
    void SetDeleteSQL(const QStringList& lines) { m_delete = lines; }

private:
    QStringList m_refresh, m_modify, m_insert, m_delete;
};
