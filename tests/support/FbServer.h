#pragma once

// A private Firebird server for multi-client and fault tests and for the benchmark's TCP cases:
// /usr/sbin/firebird (Super) with a root folder of its own under a temporary folder, listening on
// 127.0.0.1, with its own security database in which SYSDBA has a random password. Started by
// the constructor, stopped by the destructor; Kill() ends it with SIGKILL, as a crash would.
//
// A port is never trusted for being free or for accepting: Start() returns only once the
// listening socket on the port is one of the started process's own and an attachment with the
// random password reports that process as its server. A port somebody else took before the
// first start is given up for another one; a port taken while the server was down (between
// Kill() or Stop() and Start()) is reported with PortTaken, since clients know the server by it.
//
// Needs Qt Core and the Firebird client only, so that the benchmark links it too.

#include <QString>

#include <memory>
#include <stdexcept>
#include <string>

namespace fbtest {

// The port was held by a listener of another process when the server wanted it back.
class PortTaken : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where the server's port is picked, both ends included. The default lies below Linux's
// ephemeral range, so that no outgoing connection of this machine takes the port while the
// server is down.
struct PortRange {
    int first = 20000;
    int last = 32767;
};

class FbServer {
public:
    // extraConfig: lines added to the server's firebird.conf (settings a test needs of it).
    explicit FbServer(PortRange ports = {}, QString extraConfig = {});
    ~FbServer();
    FbServer(const FbServer&) = delete;
    FbServer& operator=(const FbServer&) = delete;

    void Start(); // on the same port as before; see above
    void Stop();  // SIGTERM, and SIGKILL when it has not ended within 3 s
    void Kill();  // SIGKILL
    void Restart()
    {
        Stop();
        Start();
    }
    bool Running() const;
    // SIGSTOP: the server stops answering without closing a connection, until Continue() (or
    // Stop(), which lets it run first so that it can end).
    void Freeze();
    void Continue();

    int Port() const { return m_port; }
    long long Pid() const; // of the running server, 0 when none
    // "127.0.0.1/<port>:<path>": a database file as this server reaches it.
    QString Location(const QString& path) const;
    const std::string& Password() const { return m_password; } // SYSDBA's
    QString Folder() const;

private:
    enum class Outcome { Ready, PortTaken };
    void Prepare();
    void WriteConfig();
    Outcome Launch();

    struct Impl;
    std::unique_ptr<Impl> d;
    PortRange m_ports;
    QString m_extraConfig;
    int m_port = 0;
    std::string m_password;
    bool m_frozen = false;
};

} // namespace fbtest
