/*
 * Tries a non-blocking TCP connection to the addresses a location's host resolves to, one after
 * another until one answers, and sums the attempts up in one Result. Nothing is sent over a
 * connection that is made: its socket is closed at once.
 */
#include "platform/db/connection/ServerProbe.h"

#include "platform/db/connection/StoreLocation.h"

#include <cerrno>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace serverprobe {

Result Probe(const QString& location, int timeoutMs)
{
    const StoreLocation where(location);
    if (where.GetKind() != StoreLocation::Kind::Tcp || where.Host().isEmpty()) {
        return Result::NotProbed;
    }
    const QByteArray host = where.Host().toUtf8();
    // the client's own default service when the location names no port
    const QByteArray port = where.Port().isEmpty() ? QByteArrayLiteral("3050") : where.Port().toUtf8();

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.constData(), port.constData(), &hints, &found) != 0 || !found) {
        return Result::Refused;
    }
    Result result = Result::NotProbed;
    for (addrinfo* a = found; a && result != Result::Answers; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            continue;
        }
        Result here = Result::Refused;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            here = Result::Answers;
        } else if (errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int ready;
            do {
                // The limit holds for one address at a time: with 1000 ms, two silent addresses
                // take about 2 s.
                ready = ::poll(&p, 1, timeoutMs);
            } while (ready < 0 && errno == EINTR);
            int error = 0;
            socklen_t length = sizeof error;
            if (ready == 0) {
                // A failed connection makes the socket ready too, so only SO_ERROR tells it from
                // one that was made.
                here = Result::Silent;
            } else if (ready > 0 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) {
                here = Result::Answers;
            }
        }
        ::close(fd);
        // Refused replaces only NotProbed, so a silent address outweighs a refusing one in either
        // order; an answer outweighs both and ends the loop.
        if (result == Result::NotProbed || here == Result::Answers || here == Result::Silent) {
            result = here;
        }
    }
    ::freeaddrinfo(found);
    return result;
}

} // namespace serverprobe
