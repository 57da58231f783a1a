#pragma once

#include <QSqlDatabase>
#include <QString>

#include "bench/StoreLocation.h"

namespace bench {

// What a Qt developer would pick: Qt's own Firebird driver (QIBASE) under a QSqlTableModel.
// One named connection per session, opened in the constructor, closed and removed at the end.
class QtModelSession {
public:
    explicit QtModelSession(const StoreLocation& where);
    ~QtModelSession();
    QtModelSession(const QtModelSession&) = delete;
    QtModelSession& operator=(const QtModelSession&) = delete;

    QSqlDatabase Database() const;

private:
    QString m_name;
};

} // namespace bench
