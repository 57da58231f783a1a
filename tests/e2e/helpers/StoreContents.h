#pragma once

// Every row of a store database, table after table, in key order, each table's count first:
// for comparing a store with its restored backup.

#include <QList>
#include <QString>
#include <QVariant>

#include <string>

#include "tests/support/FbTestSupport.h"

namespace e2e {

inline QList<QVariantList> StoreContents(const QString& location, const std::string& password = {})
{
    fbtest::RawConnection c(location, password);
    QList<QVariantList> rows;
    rows += c.Query("select 'PRODUCTION', count(*) from PRODUCTION");
    rows += c.Query("select * from PRODUCTION order by KODTOV, KODPOSTAVSC");
    rows += c.Query("select 'TOVARY', count(*) from TOVARY");
    rows += c.Query("select * from TOVARY order by KODTOV");
    rows += c.Query("select 'POSTAVSC', count(*) from POSTAVSC");
    rows += c.Query("select * from POSTAVSC order by KODPOSTAVSC");
    return rows;
}

// The count that StoreContents gave for the table, or -1.
inline int TableCount(const QList<QVariantList>& contents, const QString& table)
{
    for (const QVariantList& row : contents) {
        if (row.size() == 2 && row[0].toString() == table) {
            return row[1].toInt();
        }
    }
    return -1;
}

} // namespace e2e
