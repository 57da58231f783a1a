#pragma once

#include <sys/types.h>

#include <string>

namespace bench {

// A private Firebird server (Super) for the benchmark's TCP cases: its own root folder, security
// database, lock folder and port, listening on 127.0.0.1 only. SYSDBA's password is made fresh
// for every server and given only to the benchmark's clients. Stopped by its pid.
class PrivateServer {
public:
    // The port is a free one of [portLow, portHigh], or any free one when portLow is 0.
    explicit PrivateServer(const std::string& folder, int portLow = 0, int portHigh = 0);
    ~PrivateServer();
    PrivateServer(const PrivateServer&) = delete;
    PrivateServer& operator=(const PrivateServer&) = delete;

    void Start();   // returns once the server accepts connections
    void Stop();

    int Port() const { return m_port; }
    const std::string& Password() const { return m_password; }

private:
    void PrepareRoot();

    std::string m_root;
    int m_portLow = 0;
    int m_portHigh = 0;
    int m_port = 0;
    std::string m_password;
    pid_t m_pid = 0;
};

} // namespace bench
