#pragma once

// A TCP proxy that plays a slow link (a shop reaching the central server over a VPN) and counts
// the round trips its clients wait for. It listens on a port of its own on 127.0.0.1 (bound to
// port 0, so the system picked it and nobody else holds it) and passes every connection's bytes
// both ways to the server's port, holding each chunk it reads for the set delay before passing
// it on: a delay of 10 ms each way makes a round trip of 20 ms. Chunks are held side by side, not
// one after another, so the link has latency but no narrow bandwidth; the order of the bytes in
// each direction is kept. The TCP handshake itself is not held (the system completes it).
//
// A chunk is what one read of a socket returns. On each connection, a round trip is one or more
// chunks from the client followed by the server's answer: it is counted when the first chunk from
// the server after a chunk from the client arrives at the proxy (before it is held and passed on,
// so a client that has its answer sees it counted). More chunks of the same answer, and more
// chunks of the same request before the answer, belong to the same round trip. Bytes the client
// sends that are never answered (the last words of a detach) are no round trip: nobody waited
// for them. Neither is a chunk the server sends unasked.
//
// Needs nothing but the system's sockets, so that the benchmark links it too.

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/support/ProxySocket.h"

namespace fbtest {

class SlowLink {
public:
    SlowLink(int serverPort, std::chrono::microseconds oneWay);
    ~SlowLink();
    SlowLink(const SlowLink&) = delete;
    SlowLink& operator=(const SlowLink&) = delete;

    int Port() const { return m_socket.Port(); }
    // Counted over every connection since the link was made; take differences around a step.
    long long RoundTrips() const { return m_roundTrips; }
    // Connections taken since the link was made.
    int Connections() const { return m_connections; }

private:
    void Run();
    void Wake();

    int m_serverPort;
    std::chrono::microseconds m_delay;
    ProxySocket m_socket;
    std::atomic<bool> m_stop{false};
    std::atomic<long long> m_roundTrips{0};
    std::atomic<int> m_connections{0};
    std::thread m_thread;
};

} // namespace fbtest
