#pragma once

// A TCP proxy between clients and a private server, for faults of the link itself. It listens on
// a port of its own on 127.0.0.1 (bound to port 0, so the system picked it and nobody else holds
// it) and passes every connection's bytes both ways to the server's port. On command it cuts the
// next connection that sends something:
// - AfterRequest: the bytes are passed on, the server's answer to them is read and dropped, and
//   only then are both sides closed: the server has done what it was asked, the client never
//   hears of it;
// - BeforeRequest: the bytes are dropped and both sides closed: the server never hears of it.
// While refusing, a new connection is closed as soon as it is taken, as a server that is down.

#include <atomic>
#include <memory>
#include <thread>

#include "tests/support/ProxySocket.h"

namespace fbtest {

class CutProxy {
public:
    enum class Cut { AfterRequest, BeforeRequest };

    explicit CutProxy(int serverPort);
    ~CutProxy();
    CutProxy(const CutProxy&) = delete;
    CutProxy& operator=(const CutProxy&) = delete;

    int Port() const { return m_socket.Port(); }
    // The next request of any connection is cut so; refuse: from then on, new connections too.
    void CutNext(Cut how, bool refuse = false);
    void SetRefusing(bool refusing) { m_refusing = refusing; }
    // Connections cut so far.
    int Cuts() const { return m_cuts; }

private:
    void Run();
    void Wake();

    int m_serverPort;
    ProxySocket m_socket;
    std::atomic<int> m_armed{0}; // 0, or 1 + the Cut
    std::atomic<bool> m_refuseAfterCut{false};
    std::atomic<bool> m_refusing{false};
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_cuts{0};
    std::thread m_thread;
};

} // namespace fbtest
