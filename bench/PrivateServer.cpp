#include "bench/PrivateServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>

#include "bench/ChildProcess.h"

namespace fs = std::filesystem;

namespace bench {

namespace {

const char* const kInstalled = "/usr/lib/x86_64-linux-gnu/firebird/3.0";
const char* const kServer = "/usr/sbin/firebird";
const char* const kIsql = "/usr/bin/isql-fb";
const char* const kSecurityTemplate = "/var/lib/firebird/3.0/system/security3.fdb";

// A port of 127.0.0.1 that nothing is bound to now: any (the system's pick) when low is 0, else
// one of [low, high], tried from a random place in the range.
int FreePort(int low, int high)
{
    // Gives the port actually bound, or -1 on failure. With port 0 the system picks one, and
    // getsockname is what reveals the number.
    auto bindable = [](int port) -> int {
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        if (s < 0) {
            return -1;
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        socklen_t len = sizeof a;
        int got = -1;
        if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0
            && getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
            got = ntohs(a.sin_port);
        }
        close(s);
        return got;
    };
    if (low == 0) {
        const int port = bindable(0);
        if (port <= 0) {
            throw std::runtime_error("no free port on 127.0.0.1");
        }
        return port;
    }
    // The remainder wraps the search, so each port is tried once: for 4000 to 4009 and a start of
    // 7 the order is 4007, 4008, 4009, 4000 and on to 4006.
    const int span = high - low + 1;
    const int start = static_cast<int>(std::random_device{}() % static_cast<unsigned>(span));
    for (int i = 0; i < span; ++i) {
        const int port = low + (start + i) % span;
        if (bindable(port) == port) {
            return port;
        }
    }
    throw std::runtime_error("no free port on 127.0.0.1 in " + std::to_string(low) + "-" + std::to_string(high));
}

// Probes with a real connection, closed at once; success means that something is listening on the
// port.
bool Accepts(int port)
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = s >= 0 && connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (s >= 0) {
        close(s);
    }
    return ok;
}

std::string RandomPassword()
{
    std::random_device rd;
    // Only hexadecimal digits, so the password can stand inside the quoted SQL text without
    // escaping.
    const char* digits = "0123456789abcdef";
    std::string p;
    for (int i = 0; i < 20; ++i) {
        p += digits[rd() % 16];
    }
    return p;
}

} // namespace

PrivateServer::PrivateServer(const std::string& folder, int portLow, int portHigh)
    : m_root(fs::absolute(folder).string()), m_portLow(portLow), m_portHigh(portHigh)
{
    // A low end of 0 leaves the choice to the system, so the order of the two ends is checked only
    // for a real range.
    if (portLow < 0 || portHigh > 65535 || (portLow > 0 && portHigh < portLow)) {
        throw std::runtime_error("bad port range " + std::to_string(portLow) + "-" + std::to_string(portHigh));
    }
    PrepareRoot();
}

PrivateServer::~PrivateServer()
{
    Stop();
}

void PrivateServer::PrepareRoot()
{
    // Deletes the whole folder with everything in it on each construction, so the caller must name
    // one that holds nothing to keep.
    fs::remove_all(m_root);
    fs::create_directories(m_root + "/lock");
    fs::copy_file(std::string(kInstalled) + "/firebird.msg", m_root + "/firebird.msg");
    fs::create_directory_symlink(std::string(kInstalled) + "/plugins", m_root + "/plugins");
    // A symlinked intl/ leaves WIN1251 "not installed": it must be a real copy.
    fs::copy(std::string(kInstalled) + "/intl", m_root + "/intl", fs::copy_options::recursive);
    fs::copy_file("/etc/firebird/3.0/plugins.conf", m_root + "/plugins.conf");
    fs::copy_file(kSecurityTemplate, m_root + "/security3.fdb");
    std::ofstream(m_root + "/databases.conf") << "# private server of sklad-bench\n";

    // Chosen before the configuration is written, since the port goes into it and Start later
    // probes the same number.
    m_port = FreePort(m_portLow, m_portHigh);
    std::ofstream conf(m_root + "/firebird.conf");
    conf << "ServerMode = Super\n"
         << "RemoteBindAddress = 127.0.0.1\n"
         << "RemoteServicePort = " << m_port << "\n"
         << "SecurityDatabase = " << m_root << "/security3.fdb\n"
         << "UdfAccess = None\n";
    // Closing flushes the file, so it is complete before isql and the server are started with this
    // root.
    conf.close();

    // A fresh SYSDBA password in the private security database, set through the embedded engine
    // before the server runs; it travels on isql's stdin, never on a command line.
    m_password = RandomPassword();
    // The empty values remove ISC_USER and ISC_PASSWORD, so credentials set in the caller's
    // environment do not reach the child.
    const std::vector<std::string> env = ChildProcess::Environment(
        {{"FIREBIRD", m_root}, {"FIREBIRD_LOCK", m_root + "/lock"}, {"ISC_USER", ""}, {"ISC_PASSWORD", ""}});
    // Run throws if isql fails or takes over 60 s, and the constructor then fails with it, before
    // any server was started.
    ChildProcess::Run({kIsql, "-q", "-user", "SYSDBA", m_root + "/security3.fdb"}, env,
                      "create or alter user SYSDBA password '" + m_password + "' using plugin Srp;\n"
                      "commit;\nquit;\n",
                      60);
}

void PrivateServer::Start()
{
    // A second call while a server is held does nothing.
    if (m_pid > 0) {
        return;
    }
    const std::vector<std::string> env = ChildProcess::Environment(
        {{"FIREBIRD", m_root}, {"FIREBIRD_LOCK", m_root + "/lock"}, {"ISC_USER", ""}, {"ISC_PASSWORD", ""}});
    m_pid = ChildProcess::Start({kServer}, env, m_root + "/server.log");
    // 300 tries with 50 ms between them give the server about 15 s to begin accepting.
    for (int i = 0; i < 300; ++i) {
        if (Accepts(m_port)) {
            return;
        }
        int status = 0;
        // This waitpid has reaped the child, so the pid is cleared; a later Stop must not signal a
        // number the system may have reused.
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = 0;
            throw std::runtime_error("the private server exited; see " + m_root + "/server.log");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The server is still running at this point, so it is stopped and reaped before the exception
    // leaves.
    Stop();
    throw std::runtime_error("the private server did not accept on 127.0.0.1:" + std::to_string(m_port));
}

void PrivateServer::Stop()
{
    if (m_pid > 0) {
        ChildProcess::Stop(m_pid, 10);
        // Clearing the pid makes a repeated Stop harmless, including the one from the destructor,
        // and lets Start launch again.
        m_pid = 0;
    }
}

} // namespace bench
