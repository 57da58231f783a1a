#pragma once

// A proxy's own ends on this machine: a socket listening on 127.0.0.1 on a port the system
// picked (bound to port 0, so nobody else holds it), and a pipe that wakes the proxy's thread
// from its poll. Both are closed with the object. Shared by the test proxies (the one that cuts
// a link, the one that slows it), which the benchmark links too: nothing but the system's sockets.

#include <netinet/in.h>

namespace fbtest {

class ProxySocket {
public:
    // who names the proxy in the failure that a socket or pipe could not be made.
    ProxySocket(const char* who, int backlog);
    ~ProxySocket();
    ProxySocket(const ProxySocket&) = delete;
    ProxySocket& operator=(const ProxySocket&) = delete;

    int Listening() const { return m_listen; }
    int Port() const { return m_port; }
    // The end of the pipe the proxy's thread polls; Wake makes it readable.
    int WakeEnd() const { return m_wake[0]; }
    void Wake();
    // Reads what Wake wrote, so that the next poll waits again.
    void Drained();

    // Takes the connection waiting on the listening socket and connects it on to the server's
    // port, both ends without Nagle's delay: false when there was none, or the server refused
    // (the connection taken is closed then).
    bool Pass(int serverPort, int& client, int& server);

    // port on 127.0.0.1.
    static sockaddr_in Loopback(int port);

private:
    int m_listen = -1;
    int m_port = 0;
    int m_wake[2] = {-1, -1};
};

} // namespace fbtest
