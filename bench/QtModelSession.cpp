/*
 * Opens one uniquely named QIBASE connection per object and hands out handles to it by name;
 * handles and models taken from Database must be gone before the session ends.
 */
#include "bench/QtModelSession.h"

#include <QSqlError>

#include <stdexcept>

namespace bench {

QtModelSession::QtModelSession(const StoreLocation& where)
{
    static int serial = 0;
    m_name = QStringLiteral("bench-%1").arg(++serial);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), m_name);
    if (!db.isValid()) {
        throw std::runtime_error("Qt's QIBASE driver is not available (libqt6sql6-ibase)");
    }
    db.setDatabaseName(QString::fromStdString(where.path));
    if (where.Remote()) {
        db.setHostName(QString::fromStdString(where.host));
        db.setPort(where.port);
    }
    db.setUserName(QStringLiteral("SYSDBA"));
    db.setPassword(QString::fromStdString(where.password));
    db.setConnectOptions(QStringLiteral("ISC_DPB_LC_CTYPE=WIN1251"));
    if (!db.open()) {
        const std::string text = db.lastError().text().toStdString();
        // The local handle is emptied first, because Qt expects no handle to a connection when it
        // is removed.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_name);
        throw std::runtime_error("QIBASE open: " + text);
    }
}

QtModelSession::~QtModelSession()
{
    {
        // The block ends this handle's life before removeDatabase. Passing false keeps the lookup
        // from opening a closed connection.
        QSqlDatabase db = QSqlDatabase::database(m_name, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_name);
}

QSqlDatabase QtModelSession::Database() const
{
    return QSqlDatabase::database(m_name, false);
}

} // namespace bench
