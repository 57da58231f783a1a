#pragma once

// A private Firebird server for multi-client and fault tests: /usr/sbin/firebird (Super) with a
// root folder of its own under a temporary folder, listening on 127.0.0.1 at a free port, with
// its own security database in which SYSDBA has a random password. Started by the constructor,
// stopped by the destructor; Kill() ends it with SIGKILL, as a crash would.

#include <QString>

#include <memory>
#include <string>

namespace fbtest {

class FbServer {
public:
    FbServer();
    ~FbServer();
    FbServer(const FbServer&) = delete;
    FbServer& operator=(const FbServer&) = delete;

    void Start();     // waits until the server accepts connections
    void Stop();      // SIGTERM, and SIGKILL when it has not ended within 3 s
    void Kill();      // SIGKILL
    void Restart() { Stop(); Start(); }
    bool Running() const;

    int Port() const { return m_port; }
    // "127.0.0.1/<port>:<path>": a database file as this server reaches it.
    QString Location(const QString& path) const;
    const std::string& Password() const { return m_password; }  // SYSDBA's
    QString Folder() const;

private:
    void Prepare();

    struct Impl;
    std::unique_ptr<Impl> d;
    int m_port = 0;
    std::string m_password;
};

} // namespace fbtest
