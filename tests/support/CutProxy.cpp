/*
 * Relays TCP bytes between clients and the server in one background thread and breaks a connection
 * when a test asks for it. Every accepted client is paired with a server connection in a Link, and
 * one poll loop watches the wake end, the listening socket and both ends of each link. The
 * caller's thread never touches the links: it sets atomic flags, which the loop reads as it goes.
 * A cut is armed in advance and spent by whichever link next delivers client bytes.
 */
#include "tests/support/CutProxy.h"

#include "tests/support/ProxySocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <vector>

namespace fbtest {

namespace {

// Loops because send() may take fewer bytes than offered: of 5 bytes with 3 taken, data moves on
// by 3 and n becomes 2. MSG_NOSIGNAL turns a vanished peer into a false result; without it SIGPIPE
// could end the test process.
bool WriteAll(int fd, const char* data, ssize_t n)
{
    while (n > 0) {
        const ssize_t w = ::send(fd, data, static_cast<std::size_t>(n), MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            return false;
        }
        data += w;
        n -= w;
    }
    return true;
}

struct Link {
    int client = -1;
    int server = -1;
    bool awaitingAnswer = false; // cut after the request: the server's answer is still to come
};

// Leaves both descriptors at -1, so closing twice does no harm; that pair of values is also what
// marks a link for removal at the end of a round.
void Close(Link& l)
{
    if (l.client >= 0) {
        ::close(l.client);
    }
    if (l.server >= 0) {
        ::close(l.server);
    }
    l.client = l.server = -1;
}

} // namespace

CutProxy::CutProxy(int serverPort) : m_serverPort(serverPort), m_socket("CutProxy", 16)
{
    m_thread = std::thread([this] { Run(); });
}

CutProxy::~CutProxy()
{
    // The flag goes up before the wake, so the loop finds it set when poll returns. The join must
    // end before the members that the thread uses are destroyed.
    m_stop = true;
    Wake();
    m_thread.join();
}

void CutProxy::CutNext(Cut how, bool refuse)
{
    // Stored before m_armed, because the thread reads it right after taking the arm; the other
    // order could apply the refuse choice of an earlier call.
    m_refuseAfterCut = refuse;
    m_armed = 1 + static_cast<int>(how);
}

void CutProxy::Wake()
{
    m_socket.Wake();
}

void CutProxy::Run()
{
    std::vector<Link> links;
    char buf[65536];
    while (!m_stop) {
        // Links accepted during this round have no entry in fds yet, so only this many are served
        // below.
        const std::size_t polled = links.size();
        std::vector<pollfd> fds;
        fds.push_back({m_socket.WakeEnd(), POLLIN, 0});
        fds.push_back({m_socket.Listening(), POLLIN, 0});
        for (const Link& l : links) {
            // With the answer pending, no input is asked for from the client, so anything more it
            // sends stays unread.
            fds.push_back({l.client, static_cast<short>(l.awaitingAnswer ? 0 : POLLIN), 0});
            fds.push_back({l.server, POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            continue;
        }
        if (fds[0].revents) {
            m_socket.Drained();
        }
        if (fds[1].revents & POLLIN) {
            if (m_refusing) {
                const int c = ::accept4(m_socket.Listening(), nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) {
                    ::close(c);
                }
            } else {
                int c = -1;
                int s = -1;
                if (m_socket.Pass(m_serverPort, c, s)) {
                    links.push_back({c, s, false});
                }
            }
        }
        // Link i has its client at fds[2 + 2i] and its server at fds[3 + 2i]: link 1 uses entries
        // 4 and 5. Nothing may be erased from links before this loop ends, or the indices would no
        // longer match.
        for (std::size_t i = 0; i < polled; ++i) {
            Link& l = links[i];
            const short fromClient = fds[2 + i * 2].revents;
            const short fromServer = fds[3 + i * 2].revents;
            if (l.awaitingAnswer) {
                if (fromServer) {
                    // the server has answered (or gone): the request was carried out or not,
                    // and the client is told nothing of it
                    Close(l);
                }
                continue;
            }
            if (fromClient) {
                const ssize_t n = ::recv(l.client, buf, sizeof buf, 0);
                if (n <= 0) {
                    Close(l);
                    continue;
                }
                // Taking and clearing the arm in one step makes it good for one cut only. What
                // counts as the request is the bytes of this single recv.
                const int armed = m_armed.exchange(0);
                if (armed != 0) {
                    // Counting and refusing come before any close, so a client that notices the
                    // break and reconnects already meets the new state.
                    ++m_cuts;
                    if (m_refuseAfterCut) {
                        m_refusing = true;
                    }
                    if (armed - 1 == static_cast<int>(Cut::BeforeRequest)) {
                        Close(l);
                        continue;
                    }
                    if (!WriteAll(l.server, buf, n)) {
                        Close(l);
                        continue;
                    }
                    l.awaitingAnswer = true;
                    continue;
                }
                if (!WriteAll(l.server, buf, n)) {
                    Close(l);
                    continue;
                }
            }
            if (fromServer && l.server >= 0) {
                const ssize_t n = ::recv(l.server, buf, sizeof buf, 0);
                if (n <= 0 || !WriteAll(l.client, buf, n)) {
                    Close(l);
                }
            }
        }
        std::erase_if(links, [](const Link& l) { return l.client < 0 && l.server < 0; });
    }
    for (Link& l : links) {
        Close(l);
    }
}

} // namespace fbtest
