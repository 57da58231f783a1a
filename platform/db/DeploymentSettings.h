#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The deployment settings that the data layer reads; the program itself reads none.
//   $XDG_CONFIG_HOME/sklad/sklad.conf (default ~/.config/sklad/sklad.conf), section [store]:
//     drive_c  = a folder, or host:/folder, or host/port:/folder
//     password = the connection password; refused unless only the owner can read the file
//   SKLAD_DRIVE_C and ISC_PASSWORD override the file.
// The default drive_c is $XDG_DATA_HOME/sklad/C (~/.local/share/sklad/C).
namespace deployment {

QString DriveC();
// True when nothing names drive_c: it is the folder where sklad-db --demo puts the demo store.
bool DriveCIsDefault();
// "C:\dbase1\VARNOSTEL.GDB" -> "<drive_c>/dbase1/VARNOSTEL.GDB"; other names pass unchanged.
QString MapDatabaseName(const QString& name);
// The password, or nothing when none is configured. Throws EnvironmentError when the file that
// holds it is readable by others. The value is never logged or put into an error text.
std::optional<std::string> Password();

// Before the first client call to the embedded engine (the connection's open makes it): gives
// the engine a private Firebird root folder (ServerMode = SuperClassic) and the user's lock folder
// (/tmp/sklad-firebird-lock-<uid>, or FIREBIRD_LOCK when set), shared by every copy of the
// program the user runs, so that several copies open one store file at once. Both are checked
// before use: owned by the user, mode 0700, no part of their path another user's link, the root
// holding only what the program put there. Idempotent. Throws EnvironmentError when the lock
// folder fails the check, or when no root folder can be had.
void PrepareEmbeddedEngine();

// The steps of PrepareEmbeddedEngine, for its tests.
// Why path is not a folder of this user alone, or empty when it is; one that others may only
// read is closed to them.
QString FolderProblem(const QString& path);
// The engine root folder <base>/firebird-root of the first of bases that is a folder of the
// user's own, made again when it is not as the program made it; else a fresh one in a folder
// made with mkdtemp in tempFolder. A root another user made is never used.
QString ChooseEngineRoot(const QStringList& bases, const QString& tempFolder);
// Makes the lock folder when missing; throws EnvironmentError when it is not the user's alone.
void CheckLockFolder(const QString& path);

} // namespace deployment
