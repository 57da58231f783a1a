#pragma once

#include <QString>
#include <QStringList>

// The log an administrator reads: $XDG_STATE_HOME/sklad/sklad.log (by default
// ~/.local/state/sklad/sklad.log). Every failure the user is shown is written there with its
// full reason, and a failed post with every change it discarded.
//
// One block per event: a first line with the time, the process id, the store and the event,
// then its details, each line indented by four spaces. Several copies of the program append to
// one file; each block is written whole under a lock.
//
// Only the user can read it (the folder 0700, the file 0600, a file or folder of anyone else is
// not written to), no line of ours holds a secret (see Secrets.h), and it is capped: a file that would
// grow past MaxBytes() is renamed sklad.log.1 (replacing the older one) and a new one begun.
// Writing never throws: a log that cannot be written costs the log, not the user's work.
class Log {
public:
    static QString Path();
    // The store that the following events concern, as the connection names it.
    static void SetStore(const QString& store);
    // The details are scrubbed of secrets. The records (the rows of a failed post, as read and as
    // edited) follow them as they are: they are the user's data, which no code of ours mixes a
    // secret into, and a short password would turn every value equal to it into "***".
    static void Write(const QString& event, const QStringList& details = {}, const QStringList& records = {});

    static qint64 MaxBytes();
    static void SetMaxBytes(qint64 bytes); // for tests; 0 restores the default of 4 MiB
};
