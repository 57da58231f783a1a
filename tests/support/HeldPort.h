#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fbtest {

// A TCP socket of 127.0.0.1 that this test holds (port 0: any free one), bound and, when asked,
// listening. Bound only, it refuses every connection for as long as it is held, and nobody else
// can take its port meanwhile.
class HeldPort {
public:
    explicit HeldPort(bool listening = false)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 || (listening && ::listen(m_fd, 1) != 0)) {
            ADD_FAILURE() << "no port to hold";
            return;
        }
        m_port = ntohs(a.sin_port);
    }
    ~HeldPort() { Release(); }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
    int Port() const { return m_port; }
    int Fd() const { return m_fd; } // to accept on, when listening
    void Release()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }

private:
    int m_fd = -1;
    int m_port = 0;
};

} // namespace fbtest
