#pragma once

// Test fixtures over real Firebird databases: a temporary folder per test, a store database
// created there from data/store.sql and reached as "C:\dbase1\VARNOSTEL.GDB", and a second raw
// attachment for looking at the results from outside our components.

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <string>

#include "tests/support/ScopedEnv.h"

class TIBDatabase;
class TIBTransaction;

namespace fbtest {

// The database name and the parameter lines as the main window's definition has them.
inline const QString kStoreName = QStringLiteral("C:\\dbase1\\VARNOSTEL.GDB");
QStringList StoreParams();       // "user_name=SYSDBA", "password=", "lc_ctype=WIN1251"
QStringList TransactionParams(); // "read_committed", "rec_version", "nowait"

// Sets up a connection and its transaction the way the window's definition does (name, params,
// default transaction), without opening either.
void Configure(TIBDatabase& db, TIBTransaction& tr, const QString& name = kStoreName);

// A folder of its own under the system temp folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const QString& Path() const { return m_path; }

private:
    QString m_path;
};

// Creates a database at path (embedded engine) from data/store.sql, with the demo rows of
// data/demo.sql when asked.
void CreateStoreDatabase(const QString& path, bool demoRows);

// A store database of its own for one test. SKLAD_DRIVE_C names <temp>/C while it lives, so
// that kStoreName maps to <temp>/C/dbase1/VARNOSTEL.GDB. Destroyed, it drops the database and
// puts SKLAD_DRIVE_C back as it was. Only one at a time per process.
class StoreDatabase {
public:
    explicit StoreDatabase(bool demoRows = true);
    ~StoreDatabase();
    StoreDatabase(const StoreDatabase&) = delete;
    StoreDatabase& operator=(const StoreDatabase&) = delete;

    QString Path() const { return m_path; } // the file
    QString DriveC() const { return m_driveC; }
    QString Folder() const { return m_dir.Path(); }

private:
    TempDir m_dir;
    QString m_driveC;
    QString m_path;
    ScopedEnv m_driveCEnv;
};

// Statements in our own connection and transaction (through their handles), with values as
// text like RawConnection: for looking at what a transaction of ours sees or holds.
void Execute(TIBDatabase& db, TIBTransaction& tr, const QString& sql, const QVariantList& params = {});
QList<QVariantList> Query(TIBDatabase& db, TIBTransaction& tr, const QString& sql, const QVariantList& params = {});

// A second attachment, raw (not through TIBDatabase). Values go in and come out as text
// (QString, or a null QVariant for NULL): numbers as Firebird prints them, dates as YYYY-MM-DD.
class RawConnection {
public:
    // location: a file path (embedded) or "host/port:/path".
    explicit RawConnection(const QString& location, const std::string& password = {});
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    // Statements run in the transaction Begin() opened, or else each in one of its own that is
    // committed at once.
    void Execute(const QString& sql, const QVariantList& params = {});
    QList<QVariantList> Query(const QString& sql, const QVariantList& params = {});
    QVariant Scalar(const QString& sql, const QVariantList& params = {});

    // A transaction held open (e.g. to hold a row locked): read_committed, rec_version, nowait.
    // Commit and Rollback throw std::logic_error when none was begun.
    void Begin();
    // A transaction that reads one snapshot: what was committed when it began, whatever commits
    // later, so that several queries in it see one moment of the store.
    void BeginSnapshot();
    void Commit();
    void Rollback();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace fbtest
