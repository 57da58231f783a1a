/*
 * Relays bytes between clients and a server on one thread, holding each chunk for the one-way
 * delay before passing it on. What is read from one end is queued on the opposite end with a due
 * time, and the poll sleeps until the earliest of these or until a descriptor stirs. The links are
 * locals of Run, so only its thread touches them.
 */
#include "tests/support/SlowLink.h"

#include "tests/support/ProxySocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace fbtest {

namespace {

using Clock = std::chrono::steady_clock;

bool WriteAll(int fd, const char* data, std::size_t n)
{
    while (n > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error; otherwise SIGPIPE could end
        // the process.
        const ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            return false;
        }
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// Only the front chunk's due time is examined, so bytes leave in the order they came.
struct Chunk {
    Clock::time_point due;
    std::string bytes;
};

// One end of a connection: what was read from it ends, what is held for it waits in `held`.
struct End {
    int fd = -1;
    bool ended = false;    // it sent its last byte (or failed)
    bool shutDown = false; // the other end ended and all it sent was passed on
    std::deque<Chunk> held;
};

struct Link {
    End client;
    End server;
    bool clientSpokeLast = false;
    bool broken = false;
};

} // namespace

SlowLink::SlowLink(int serverPort, std::chrono::microseconds oneWay)
    : m_serverPort(serverPort), m_delay(oneWay), m_socket("SlowLink", 64)
{
    m_thread = std::thread([this] { Run(); });
}

SlowLink::~SlowLink()
{
    // The flag goes up before the wake: the other way round, the thread could drain the pipe, see
    // no stop and sleep again, and join would hang.
    m_stop = true;
    Wake();
    m_thread.join();
}

void SlowLink::Wake()
{
    m_socket.Wake();
}

void SlowLink::Run()
{
    std::vector<Link> links;
    std::vector<char> buf(1 << 16);
    while (!m_stop) {
        std::optional<Clock::time_point> next;
        for (const Link& l : links) {
            for (const End* e : {&l.client, &l.server}) {
                if (!e->held.empty() && (!next || e->held.front().due < *next)) {
                    next = e->held.front().due;
                }
            }
        }
        // Links accepted later in this pass have no entry in fds, so the read loop stops at this
        // count.
        const std::size_t polled = links.size();
        std::vector<pollfd> fds;
        fds.push_back({m_socket.WakeEnd(), POLLIN, 0});
        fds.push_back({m_socket.Listening(), POLLIN, 0});
        for (const Link& l : links) {
            // An ended end keeps its slot, so the indexes hold, but asks for nothing: end of file
            // stays readable and would wake every poll.
            fds.push_back({l.client.fd, static_cast<short>(l.client.ended ? 0 : POLLIN), 0});
            fds.push_back({l.server.fd, static_cast<short>(l.server.ended ? 0 : POLLIN), 0});
        }
        timespec wait{};
        timespec* waitFor = nullptr;
        if (next) {
            // An overdue chunk gives a negative remainder, which ppoll rejects; zero makes it
            // return at once. 1.5 s left becomes 1 s and 500000000 ns.
            const auto left = std::max(Clock::duration::zero(), *next - Clock::now());
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            wait.tv_sec = static_cast<time_t>(ns / 1000000000);
            wait.tv_nsec = static_cast<long>(ns % 1000000000);
            waitFor = &wait;
        }
        // After EINTR the revents are still zero, so the pass reads nothing and only sends what is
        // due.
        if (::ppoll(fds.data(), fds.size(), waitFor, nullptr) < 0 && errno != EINTR) {
            break;
        }
        const Clock::time_point now = Clock::now();
        if (fds[0].revents) {
            m_socket.Drained();
        }
        for (std::size_t i = 0; i < polled; ++i) {
            Link& l = links[i];
            for (bool fromClient : {true, false}) {
                End& from = fromClient ? l.client : l.server;
                End& to = fromClient ? l.server : l.client;
                // Two fixed entries come first, then two per link: link 1 has its client at 4 and
                // its server at 5.
                if (from.ended || !fds[2 + i * 2 + (fromClient ? 0 : 1)].revents) {
                    continue;
                }
                const ssize_t n = ::recv(from.fd, buf.data(), buf.size(), 0);
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n <= 0) {
                    from.ended = true;
                    continue;
                }
                // Counts each turn from client to server, not each chunk: client, client, server,
                // server, client, server makes 2. A server that speaks first adds nothing.
                if (!fromClient && l.clientSpokeLast) {
                    ++m_roundTrips;
                }
                l.clientSpokeLast = fromClient;
                to.held.push_back({now + m_delay, std::string(buf.data(), static_cast<std::size_t>(n))});
            }
        }
        if (fds[1].revents & POLLIN) {
            Link l;
            if (m_socket.Pass(m_serverPort, l.client.fd, l.server.fd)) {
                links.push_back(std::move(l));
                ++m_connections;
            }
        }
        // pass on what is due; an end whose other end has ended is told so once all it was sent
        // went through
        const Clock::time_point passed = Clock::now();
        // With no delay, a chunk read in this pass is already due and leaves in it too.
        for (Link& l : links) {
            for (bool toClient : {true, false}) {
                End& to = toClient ? l.client : l.server;
                const End& from = toClient ? l.server : l.client;
                while (!l.broken && !to.held.empty() && to.held.front().due <= passed) {
                    if (!WriteAll(to.fd, to.held.front().bytes.data(), to.held.front().bytes.size())) {
                        l.broken = true;
                    }
                    to.held.pop_front();
                }
                // Only the sending side is shut, so the opposite direction can still deliver its
                // remaining bytes.
                if (!l.broken && from.ended && to.held.empty() && !to.shutDown) {
                    ::shutdown(to.fd, SHUT_WR);
                    to.shutDown = true;
                }
            }
        }
        // A broken link drops what it still held; one that ended normally goes only when both
        // queues are empty.
        std::erase_if(links, [](const Link& l) {
            const bool done =
                l.broken || (l.client.ended && l.server.ended && l.client.held.empty() && l.server.held.empty());
            if (done) {
                ::close(l.client.fd);
                ::close(l.server.fd);
            }
            return done;
        });
    }
    // On stop, chunks not yet due are discarded with their links.
    for (const Link& l : links) {
        ::close(l.client.fd);
        ::close(l.server.fd);
    }
}

} // namespace fbtest
