/*
 * Sets up a proxy's listening socket and wake pipe, then pairs each accepted client with a fresh
 * connection to the server. The caller polls both descriptors, calls Drained when the pipe is
 * readable and Pass when a client waits, and owns the two sockets Pass hands over.
 */
#include "tests/support/ProxySocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace fbtest {

ProxySocket::ProxySocket(const char* who, int backlog)
{
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0);
    if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(m_listen, backlog) != 0) {
        if (m_listen >= 0) {
            ::close(m_listen);
        }
        // A constructor that throws gets no destructor call, so whatever is already open is closed
        // by hand first.
        throw std::runtime_error(std::string(who) + ": cannot listen");
    }
    socklen_t len = sizeof a;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
    // Bound to port 0, the socket learns its real port only from getsockname.
    m_port = ntohs(a.sin_port);
    if (::pipe2(m_wake, O_CLOEXEC) != 0) {
        ::close(m_listen);
        throw std::runtime_error(std::string(who) + ": no pipe");
    }
}

ProxySocket::~ProxySocket()
{
    ::close(m_listen);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

void ProxySocket::Wake()
{
    const char b = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_wake[1], &b, 1);
}

void ProxySocket::Drained()
{
    // The pipe is blocking, so this must follow a poll that found it readable. Wakes beyond 64
    // bytes stay for the next poll.
    char buf[64];
    [[maybe_unused]] const ssize_t n = ::read(m_wake[0], buf, sizeof buf);
}

bool ProxySocket::Pass(int serverPort, int& client, int& server)
{
    const int c = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
        return false;
    }
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(serverPort);
    if (s < 0 || ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(c);
        if (s >= 0) {
            ::close(s);
        }
        return false;
    }
    const int one = 1;
    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Set only on success; a failed call leaves the caller's variables untouched.
    client = c;
    server = s;
    return true;
}

sockaddr_in ProxySocket::Loopback(int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

} // namespace fbtest
