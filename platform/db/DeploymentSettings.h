#pragma once

#include <QString>

#include <optional>

// The deployment settings that the data layer reads; the program itself reads none.
//   $XDG_CONFIG_HOME/sklad/sklad.conf (default ~/.config/sklad/sklad.conf), section [store]:
//     drive_c  = a folder, or host:/folder, or host/port:/folder
//     password = the connection password; refused unless only the owner can read the file
//   SKLAD_DRIVE_C and ISC_PASSWORD override the file.
// The default drive_c is $XDG_DATA_HOME/sklad/C (~/.local/share/sklad/C).
namespace deployment {

QString DriveC();
// "C:\dbase1\VARNOSTEL.GDB" -> "<drive_c>/dbase1/VARNOSTEL.GDB"; other names pass unchanged.
QString MapDatabaseName(const QString& name);
// The password, or nothing when none is configured. Throws EnvironmentError when the file that
// holds it is readable by others. The value is never logged or put into an error text.
std::optional<std::string> Password();

// Before the first client call: gives the embedded engine a private Firebird root folder
// (ServerMode = SuperClassic) and the user's lock folder (/tmp/sklad-firebird-lock-<uid>, or
// FIREBIRD_LOCK when set), shared by every copy of the program the user runs, so that several
// copies open one store file at once. Idempotent. Throws EnvironmentError when the lock folder
// is not the user's own, or when no root folder can be made.
void PrepareEmbeddedEngine();

} // namespace deployment
