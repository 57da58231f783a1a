// The tests' private server knows its own port: it is ready only once the listener there is the
// process it started and that process serves an attachment with its password; a port another
// process took while the server was down is reported, never trusted.
#include "tests/support/FbServer.h"
#include "tests/support/FbTestSupport.h"

#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The server's process id as an attachment through it sees it.
long long ServingPid(const fbtest::FbServer& server)
{
    fbtest::TempDir dir;
    const QString file = dir.Path() + "/probe.fdb";
    fbtest::CreateStoreDatabase(file, false);
    fbtest::RawConnection c(server.Location(file), server.Password());
    return c.Scalar("select MON$SERVER_PID from MON$ATTACHMENTS where MON$ATTACHMENT_ID = current_connection")
        .toLongLong();
}

// Another process (this executable, running only the squatter case) that listens on port.
class Squatter {
public:
    explicit Squatter(int port)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("SKLAD_TEST_SQUAT_PORT", QString::number(port));
        m_child.setProcessEnvironment(env);
        m_child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_child.start(QCoreApplication::applicationFilePath(),
                      {"--gtest_filter=PrivateServer.DISABLED_Squatter", "--gtest_also_run_disabled_tests"});
        QByteArray out;
        while (!out.contains("SQUATTING") && m_child.waitForReadyRead(30000)) {
            out += m_child.readAllStandardOutput();
        }
        m_listening = out.contains("SQUATTING");
    }
    ~Squatter() { Leave(); }
    bool Listening() const { return m_listening; }
    void Leave()
    {
        if (m_child.state() != QProcess::NotRunning) {
            m_child.closeWriteChannel(); // its cue to close the socket and end
            if (!m_child.waitForFinished(30000)) {
                m_child.kill();
                m_child.waitForFinished();
            }
        }
    }

private:
    QProcess m_child;
    bool m_listening = false;
};

TEST(PrivateServer, ServedByTheProcessItStartedOnAPortOfItsRange)
{
    const fbtest::PortRange range{23000, 23999};
    fbtest::FbServer server(range);
    EXPECT_GE(server.Port(), range.first);
    EXPECT_LE(server.Port(), range.last);
    ASSERT_GT(server.Pid(), 0);
    EXPECT_EQ(ServingPid(server), server.Pid());
}

TEST(PrivateServer, PortTakenWhileTheServerWasDownIsReportedAndNotTrusted)
{
    fbtest::FbServer server;
    const int port = server.Port();
    server.Kill();
    {
        Squatter squatter(port);
        ASSERT_TRUE(squatter.Listening());
        try {
            server.Start();
            ADD_FAILURE() << "started with another process listening on port " << port;
        } catch (const fbtest::PortTaken& e) {
            const std::string text = e.what();
            EXPECT_NE(text.find("port " + std::to_string(port) + " was taken by another process"), std::string::npos)
                << text;
        }
        EXPECT_FALSE(server.Running());
        EXPECT_EQ(server.Port(), port);
    }
    // Once the port is free again the server comes back on it, and it is that server which answers.
    server.Start();
    EXPECT_EQ(server.Port(), port);
    EXPECT_EQ(ServingPid(server), server.Pid());
}

TEST(PrivateServer, DISABLED_Squatter)
{
    const char* port = std::getenv("SKLAD_TEST_SQUAT_PORT");
    if (port == nullptr) {
        GTEST_SKIP() << "run by PortTakenWhileTheServerWasDownIsReportedAndNotTrusted";
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on); // past the killed server's TIME_WAITs
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(std::atoi(port)));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 16), 0);
    std::fputs("SQUATTING\n", stdout);
    std::fflush(stdout);
    // Takes every connection and drops it at once, until stdin closes.
    pollfd fds[2] = {{fd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            break;
        }
        if (fds[1].revents != 0) {
            char c;
            if (::read(STDIN_FILENO, &c, 1) <= 0) {
                break;
            }
        }
        if ((fds[0].revents & POLLIN) != 0) {
            const int peer = ::accept(fd, nullptr, nullptr);
            if (peer >= 0) {
                ::close(peer);
            }
        }
    }
    ::close(fd);
}

} // namespace
