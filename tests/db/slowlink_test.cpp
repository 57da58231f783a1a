// The slow link the round-trip tests and the benchmark go through: a script of chunks passed
// between a client and a server of the test's own, each chunk read whole by the other side
// before the next one is sent (so that the link sees it as a chunk of its own), and the round
// trips the link counted held against the script's.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tests/support/FbServer.h"
#include "tests/support/FbTestSupport.h"
#include "tests/support/HeldPort.h"
#include "tests/support/SlowLink.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kOneWay = 5ms;

struct Case {
    const char* name;
    const char* script; // who sends each chunk in turn: C the client, S the server
    long long roundTrips;
    std::size_t chunkSize = 16;
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class SlowLinkScript : public ::testing::TestWithParam<Case> {};

int ConnectTo(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ADD_FAILURE() << "cannot connect to the link";
    }
    return fd;
}

void Send(int fd, const std::string& bytes)
{
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

std::string Receive(int fd, std::size_t size)
{
    std::string got(size, '\0');
    std::size_t have = 0;
    while (have < size) {
        const ssize_t n = ::recv(fd, got.data() + have, size - have, 0);
        if (n <= 0) {
            ADD_FAILURE() << "the link closed after " << have << " of " << size << " bytes";
            return got.substr(0, have);
        }
        have += static_cast<std::size_t>(n);
    }
    return got;
}

TEST_P(SlowLinkScript, CountsTheRoundTripsTheClientWaitedFor)
{
    const Case& c = GetParam();
    fbtest::HeldPort server(true);
    fbtest::SlowLink link(server.Port(), kOneWay);
    const int client = ConnectTo(link.Port());
    const int served = ::accept4(server.Fd(), nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(served, 0);

    for (std::size_t i = 0; c.script[i] != '\0'; ++i) {
        const bool fromClient = c.script[i] == 'C';
        std::string chunk(c.chunkSize, '\0');
        for (std::size_t k = 0; k < chunk.size(); ++k) {
            chunk[k] = static_cast<char>('a' + (i * 7 + k) % 26);
        }
        const auto sent = Clock::now();
        Send(fromClient ? client : served, chunk);
        // the bytes arrive whole and in order, and never before the link has held them
        EXPECT_EQ(Receive(fromClient ? served : client, chunk.size()), chunk) << "chunk " << i;
        EXPECT_GE(Clock::now() - sent, kOneWay) << "chunk " << i;
    }
    EXPECT_EQ(link.RoundTrips(), c.roundTrips);
    EXPECT_EQ(link.Connections(), 1);
    ::close(client);
    ::close(served);
}

INSTANTIATE_TEST_SUITE_P(Scripts, SlowLinkScript,
                         ::testing::Values(Case{"OneExchange", "CS", 1}, Case{"ThreeExchanges", "CSCSCS", 3},
                                           Case{"RequestAndAnswerInPieces", "CCCSSCS", 2},
                                           Case{"UnansweredLastWordsAreNoRoundTrip", "CSC", 1},
                                           Case{"ServerSpeakingUnaskedIsNoRoundTrip", "SCSS", 1},
                                           Case{"ChunksLargerThanOneRead", "CSCS", 2, 1 << 20}),
                         [](const auto& p) { return std::string(p.param.name); });

// Round trips are counted over all connections; the second one does not reset the count.
TEST(SlowLink, CountsOverEveryConnection)
{
    fbtest::HeldPort server(true);
    fbtest::SlowLink link(server.Port(), kOneWay);
    for (int i = 0; i < 2; ++i) {
        const int client = ConnectTo(link.Port());
        const int served = ::accept4(server.Fd(), nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(served, 0);
        Send(client, "ping");
        EXPECT_EQ(Receive(served, 4), "ping");
        Send(served, "pong");
        EXPECT_EQ(Receive(client, 4), "pong");
        ::close(client);
        // the client's close is passed on: the server reads its end
        char b = 0;
        EXPECT_EQ(::recv(served, &b, 1, 0), 0);
        ::close(served);
    }
    EXPECT_EQ(link.RoundTrips(), 2);
    EXPECT_EQ(link.Connections(), 2);
}

// A Firebird client's attachment works through the link, and the same call is counted alike
// every time: ten times a query cost ten times its round trips.
TEST(SlowLink, CountsAFirebirdClientsCalls)
{
    fbtest::StoreDatabase store;
    fbtest::FbServer server;
    fbtest::SlowLink link(server.Port(), kOneWay);
    fbtest::RawConnection raw(QStringLiteral("127.0.0.1/%1:%2").arg(link.Port()).arg(store.Path()), server.Password());
    raw.Begin();
    const QString count = QStringLiteral("select count(*) from TOVARY");
    const int goods = raw.Scalar(count).toInt();
    EXPECT_GT(goods, 0);
    const long long before = link.RoundTrips();
    EXPECT_EQ(raw.Scalar(count).toInt(), goods);
    const long long once = link.RoundTrips() - before;
    EXPECT_GT(once, 0);
    for (int i = 0; i < 10; ++i) {
        raw.Scalar(count);
    }
    EXPECT_EQ(link.RoundTrips() - before, 11 * once);
    EXPECT_EQ(link.Connections(), 1);
    raw.Commit();
}

} // namespace
