#pragma once

#include <QString>
#include <QStringList>

#include <exception>

class DatabaseError;

// What a failure is told as. The user gets its cause and the way out, in Russian, without our
// operation names and without the engine's own text; the log and stderr get the full reason.
namespace failure {

// For a message box: the cause and what to do, and where the log is for the rest.
QString ForUser(std::exception_ptr failure);
// The same, with or without the line that says where the log is (not wanted in the log itself).
QString Told(std::exception_ptr failure, bool withLog);
// For the log and stderr: the engine's messages, one a line, its codes and SQLSTATE, and the
// table and row that were being written; with the operation of ours that failed for the log
// (stderr is read by the user, and our operation names mean nothing to them).
QStringList Details(std::exception_ptr failure, bool withOperation);
// For the log of a failure the user was shown: what they were told (without the line on the
// log), then the details that say more than that. A refused input's message is its whole
// reason, and is written once.
QStringList Logged(std::exception_ptr failure);

// What the user is told when no server answers at the address (empty: the store's server): the
// one wording for each place that finds it so, whether an open is refused or waits in vain.
QString ServerNotAnswering(const QString& server);

// The cause of a failed open of a store, as the user is told it: given is the name as the
// window has it, mapped where the deployment settings led it, user the user name sent.
QString OpenFailed(const DatabaseError& e, const QString& given, const QString& mapped, const QString& user);

} // namespace failure
