#pragma once

#include <QString>

// Where a store's database is, read from its name the way the Firebird client reads it:
//   a path on this machine         /srv/store/VARNOSTEL.GDB, ./x.gdb, x.gdb
//   a server over TCP               host:/path, host/port:/path, [::1]:/path, [::1]/3050:/path,
//                                   inet://host/path, inet://host:port/path (inet4://, inet6://)
//   another of the client's ways    xnet://..., wnet://... (not this machine's engine, no TCP)
// The connection, the server probe, the failure texts and the store tool all read names here,
// so that they agree on what is a server and which one.
class StoreLocation {
public:
    enum class Kind {
        Local, // a path for the embedded engine
        Tcp,   // a server reached over TCP
        Other, // a protocol of the client's other than TCP
    };

    explicit StoreLocation(const QString& name);

    Kind GetKind() const { return m_kind; }
    bool IsLocal() const { return m_kind == Kind::Local; }
    // Host name or address, without the brackets of an IPv6 address; empty unless Tcp.
    QString Host() const { return m_host; }
    // The port or service as written; empty when the name gives none (the client's default).
    QString Port() const { return m_port; }
    // "host" or "host/port" for telling the user; empty for a local path.
    QString Server() const;
    // The file (or alias) on the server, or the local path; the whole name for Other.
    QString File() const { return m_file; }
    QString Name() const { return m_name; }

private:
    void ReadUrl(const QString& rest);
    void ReadHostPort(const QString& authority, QChar portMark);

    QString m_name;
    Kind m_kind = Kind::Local;
    QString m_host;
    QString m_port;
    QString m_file;
};
