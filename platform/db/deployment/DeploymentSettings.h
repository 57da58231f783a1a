#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The deployment settings that the data layer reads; the program itself reads none.
//   $XDG_CONFIG_HOME/sklad/sklad.conf (default ~/.config/sklad/sklad.conf), section [store]:
//     drive_c  = a folder, or host:/folder, or host/port:/folder
//     password = the connection password; refused unless only the owner can read the file
//     batch    = off: a post over a server sends one statement a row instead of many rows in
//                an EXECUTE BLOCK (for server-side auditing that wants one statement a row)
//   SKLAD_DRIVE_C, SKLAD_BATCH and ISC_PASSWORD override the file.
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
// Whether a post over a server may send many rows in one block (batch: on, the default; off,
// false, no or 0 turn it off). Read afresh at each call.
bool BatchedPosts();

// Before the first client call to the embedded engine (the connection's open makes it): gives
// the engine a private Firebird root folder (ServerMode = SuperClassic) and the user's lock
// folder, shared by every copy of the program the user runs, so that several copies open one
// store file at once. The lock folder is $XDG_RUNTIME_DIR/sklad/firebird-lock when that is a
// sound runtime folder of the user's, else ~/.cache/sklad/firebird-lock of the account's home;
// copies started while another runs take the folder that one took (FIREBIRD_LOCK, when set,
// names it instead). Both folders are trusted only when nobody else can change them or the way
// to them (see fb::TrustedFolder), the root holding only what the program put there.
// Idempotent. Throws EnvironmentError, saying what to do, when the lock folder cannot be used,
// or when no root folder can be had.
void PrepareEmbeddedEngine();

// The steps of PrepareEmbeddedEngine, for its tests.
// Why path is not a folder of this user alone, or empty when it is; one that others may only
// read is closed to them.
QString FolderProblem(const QString& path);
// Why path (XDG_RUNTIME_DIR) is not a runtime folder of the user's: trusted, owned by the user,
// mode 0700. Empty when it is.
QString RuntimeFolderProblem(const QString& path);
// The engine root folder <base>/firebird-root of the first of bases that is a folder of the
// user's own, made again when it is not as the program made it; else a fresh one in a folder
// made with mkdtemp in tempFolder. A root another user made is never used.
QString ChooseEngineRoot(const QStringList& bases, const QString& tempFolder);
// Makes the lock folder FIREBIRD_LOCK names when missing; throws EnvironmentError when it is not
// the user's alone.
void CheckLockFolder(const QString& path);
// The lock folder of the copies of this user, agreed in base (a folder of the user's own):
// the one the copies running now use, or, when none runs, the first sound one of earlier (the
// fixed folder of an earlier version, only while an engine works in it),
// <runtime>/sklad/firebird-lock and <base>/firebird-lock. registration receives a descriptor
// that tells copies started later that this one runs on it, until it is closed. Throws
// EnvironmentError, saying what to do, when no folder can be used.
QString ChooseLockFolder(const QString& runtime, const QString& base, const QString& earlier, int& registration);

} // namespace deployment
