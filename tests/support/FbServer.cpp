#include "tests/support/FbServer.h"

#include "platform/db/fb/FirebirdRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <firebird/Interface.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace fbtest {

namespace {

// The limit for one launch. The clock is read only between tries, so an attachment still waiting
// for its own connect timeout can stretch it a little.
constexpr auto kListenWithin = std::chrono::seconds(30);
// Launches the constructor tries, each after a new pick, before it throws PortTaken. Only a taken
// port uses up an attempt; any other failure leaves the constructor at once.
constexpr int kPortAttempts = 8;

std::runtime_error failure(const std::string& what)
{
    return std::runtime_error("FbServer: " + what);
}

// Whether nothing on this machine holds 127.0.0.1:port (or a wildcard address on it) just now.
// Only a hint for picking a port: it can be taken the moment this returns.
bool looksFree(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // With no socket to test with, the port counts as held, and pickPort goes on to its next pick.
    if (fd < 0) {
        return false;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // SO_REUSEADDR is left unset, so the bind fails on an overlapping holder. The socket never
    // listens, and closing it leaves the port for the server to bind.
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// Draws ports at random, so that test processes running side by side seldom try the same one.
// Draws may repeat: the default range has 12768 ports and is cut off at 1000 draws, while a range
// of a single port gets 4. Throws when no draw looked free.
int pickPort(const PortRange& range)
{
    static std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<int> pick(range.first, range.last);
    const int span = range.last - range.first + 1;
    for (int i = 0; i < 4 * span && i < 1000; ++i) {
        const int port = pick(random);
        if (looksFree(port)) {
            return port;
        }
    }
    throw failure("no free port in " + std::to_string(range.first) + "-" + std::to_string(range.last));
}

// The inodes of the sockets in the LISTEN state on port, IPv4 and IPv6, whoever holds them.
std::set<std::string> listeningSockets(int port)
{
    std::set<std::string> inodes;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line); // the heading
        while (std::getline(in, line)) {
            // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            const auto colon = local.rfind(':');
            if (state != "0A" || colon == std::string::npos) {
                continue;
            }
            if (std::stoi(local.substr(colon + 1), nullptr, 16) == port) {
                inodes.insert(inode);
            }
        }
    }
    return inodes;
}

// Whether the process pid holds one of the sockets.
bool holdsAny(long long pid, const std::set<std::string>& inodes)
{
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    // Links to sockets point at no real file, and QDir lists such dangling links only with
    // QDir::System. A folder that cannot be read gives an empty list, hence false.
    for (const QFileInfo& fd : fds.entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        std::string link(256, '\0');
        const ssize_t n = ::readlink(QFile::encodeName(fd.absoluteFilePath()).constData(), link.data(), link.size());
        // A descriptor may be closed between the listing and this call; it is then skipped.
        if (n <= 0) {
            continue;
        }
        // readlink reports a length and writes no terminator, so the string is cut to it. Below,
        // "socket:[12345]" has 14 characters: 8 are skipped and 14 - 9 = 5 are taken, which leaves
        // the inode "12345".
        link.resize(static_cast<size_t>(n));
        // "socket:[12345]"
        if (link.rfind("socket:[", 0) == 0 && inodes.count(link.substr(8, link.size() - 9)) > 0) {
            return true;
        }
    }
    return false;
}

// Attaches as SYSDBA with the password and asks the server for its process id: only the server
// that was given this password and answers on this port can say it.
long long serverPid(const std::string& location, const std::string& password)
{
    using namespace Firebird;
    IMaster* master = fb_get_master_interface();
    ThrowStatusWrapper status(master->getStatus());
    IXpbBuilder* dpb = nullptr;
    IMessageMetadata* meta = nullptr;
    IAttachment* att = nullptr;
    ITransaction* tra = nullptr;
    long long pid = 0;
    std::string error;
    try {
        dpb = master->getUtilInterface()->getXpbBuilder(&status, IXpbBuilder::DPB, nullptr, 0);
        dpb->insertString(&status, isc_dpb_user_name, "SYSDBA");
        dpb->insertString(&status, isc_dpb_password, password.c_str());
        dpb->insertInt(&status, isc_dpb_connect_timeout, 10);
        att = master->getDispatcher()->attachDatabase(&status, location.c_str(), dpb->getBufferLength(&status),
                                                      dpb->getBuffer(&status));
        tra = att->startTransaction(&status, 0, nullptr);
        IMetadataBuilder* builder = master->getMetadataBuilder(&status, 1);
        builder->setType(&status, 0, SQL_INT64 + 1);
        builder->setLength(&status, 0, sizeof(ISC_INT64));
        builder->setScale(&status, 0, 0);
        meta = builder->getMetadata(&status);
        builder->release();
        std::vector<unsigned char> row(meta->getMessageLength(&status));
        att->execute(&status, tra, 0,
                     "select MON$SERVER_PID from MON$ATTACHMENTS where MON$ATTACHMENT_ID = current_connection", 3,
                     nullptr, nullptr, meta, row.data());
        ISC_INT64 value = 0;
        std::memcpy(&value, row.data() + meta->getOffset(&status, 0), sizeof value);
        ISC_SHORT null = 0;
        std::memcpy(&null, row.data() + meta->getNullOffset(&status, 0), sizeof null);
        pid = null ? 0 : value;
        tra->commit(&status);
        tra = nullptr;
        att->detach(&status);
        att = nullptr;
    } catch (const FbException& e) {
        char text[1024];
        master->getUtilInterface()->formatStatus(text, sizeof text, e.getStatus());
        error = text;
    }
    // What a failed call left is still ours to let go.
    if (tra != nullptr) {
        tra->release();
    }
    if (att != nullptr) {
        att->release();
    }
    if (meta != nullptr) {
        meta->release();
    }
    if (dpb != nullptr) {
        dpb->dispose();
    }
    status.dispose();
    if (!error.empty()) {
        throw std::runtime_error(error);
    }
    return pid;
}

void writeFile(const QString& path, const QByteArray& text)
{
    // WriteOnly truncates an existing file, so firebird.conf can be written again for each new
    // port.
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size()) {
        throw failure("cannot write " + path.toStdString());
    }
}

} // namespace

// The order of the members matters: process is destroyed before dir, so the server has ended
// before its folder is removed.
struct FbServer::Impl {
    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/sklad-server-XXXXXX")};
    QProcess process;
    QString root() const { return dir.path() + QStringLiteral("/root"); }
    QString log() const { return dir.path() + QStringLiteral("/server.log"); }
    // Points both isql and the server at the private root and its lock folder, away from the
    // machine's own installation. ISC_USER and ISC_PASSWORD are dropped because Firebird would
    // take them as the default login.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("FIREBIRD"), root());
        env.insert(QStringLiteral("FIREBIRD_LOCK"), root() + QStringLiteral("/lock"));
        env.remove(QStringLiteral("ISC_USER"));
        env.remove(QStringLiteral("ISC_PASSWORD"));
        return env;
    }
    // At most the last 2000 bytes, for error messages; empty when the log cannot be opened.
    std::string logTail() const
    {
        QFile f(log());
        if (!f.open(QIODevice::ReadOnly)) {
            return {};
        }
        const QByteArray text = f.readAll();
        return text.right(2000).toStdString();
    }
    // Kills the process and waits for its end, so that the same QProcess can be started again on
    // the next attempt. Does nothing when none runs.
    void end()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }
};

FbServer::FbServer(PortRange ports, QString extraConfig)
    : d(std::make_unique<Impl>()), m_ports(ports), m_extraConfig(std::move(extraConfig))
{
    if (!d->dir.isValid()) {
        throw failure("cannot create a temporary folder");
    }
    if (m_ports.first < 1 || m_ports.last > 65535 || m_ports.first > m_ports.last) {
        throw failure("no ports in " + std::to_string(m_ports.first) + "-" + std::to_string(m_ports.last));
    }
    m_password = QUuid::createUuid().toString(QUuid::Id128).left(16).toStdString();
    Prepare();
    // Somebody may take the port between its pick and the server's bind: then another one.
    for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
        m_port = pickPort(m_ports);
        WriteConfig();
        if (Launch() == Outcome::Ready) {
            return;
        }
    }
    throw PortTaken("FbServer: every port picked in " + std::to_string(m_ports.first) + "-" +
                    std::to_string(m_ports.last) + " was taken by another process before the server had it");
}

FbServer::~FbServer()
{
    // An exception must not leave a destructor, as it would end the test program.
    try {
        Stop();
    } catch (...) {
    }
}

QString FbServer::Folder() const
{
    return d->dir.path();
}

QString FbServer::Location(const QString& path) const
{
    return QStringLiteral("127.0.0.1/%1:%2").arg(m_port).arg(path);
}

long long FbServer::Pid() const
{
    return Running() ? d->process.processId() : 0;
}

void FbServer::Prepare()
{
    const QString root = d->root();
    QDir().mkpath(root + QStringLiteral("/lock"));
    // its firebird.conf is written next, with the port
    fb::FillPrivateRoot(QFile::encodeName(root).toStdString(), std::string());
    writeFile(root + QStringLiteral("/databases.conf"), "# a private server\n");
    WriteConfig();

    // The security database is made with the embedded engine of this root folder, before the
    // server runs: SYSDBA gets the random password, which travels on isql's stdin only.
    const QString security = root + QStringLiteral("/security3.fdb");
    QProcess isql;
    isql.setProcessEnvironment(d->environment());
    isql.start(QStringLiteral("/usr/bin/isql-fb"),
               {QStringLiteral("-q"), QStringLiteral("-user"), QStringLiteral("SYSDBA")});
    if (!isql.waitForStarted(10000)) {
        throw failure("isql-fb does not start");
    }
    isql.write(QStringLiteral("create database '%1';\ncommit;\n"
                              "create user SYSDBA password '%2' using plugin Srp;\ncommit;\nexit;\n")
                   .arg(security, QString::fromStdString(m_password))
                   .toUtf8());
    isql.closeWriteChannel();
    if (!isql.waitForFinished(30000) || isql.exitCode() != 0 || !QFileInfo::exists(security)) {
        throw failure("cannot create the security database: " + isql.readAllStandardError().toStdString());
    }
}

void FbServer::WriteConfig()
{
    const QString root = d->root();
    writeFile(root + QStringLiteral("/firebird.conf"),
              QStringLiteral("ServerMode = Super\n"
                             "RemoteBindAddress = 127.0.0.1\n"
                             "RemoteServicePort = %1\n"
                             "SecurityDatabase = %2\n"
                             "AuthServer = Srp\n"
                             "UserManager = Srp\n"
                             "UdfAccess = None\n")
                  .arg(m_port)
                  .arg(root + QStringLiteral("/security3.fdb"))
                  .append(m_extraConfig)
                  .toUtf8());
}

FbServer::Outcome FbServer::Launch()
{
    d->process.setProcessEnvironment(d->environment());
    d->process.setProcessChannelMode(QProcess::MergedChannels);
    d->process.setStandardOutputFile(d->log(), QIODevice::Append);
    d->process.start(QStringLiteral("/usr/sbin/firebird"), {});
    if (!d->process.waitForStarted(10000)) {
        throw failure("/usr/sbin/firebird does not start");
    }
    const long long pid = d->process.processId();
    const std::string location = Location(d->root() + QStringLiteral("/security3.fdb")).toStdString();
    const std::string port = std::to_string(m_port);
    std::string lastError = "nothing listens";
    const auto deadline = std::chrono::steady_clock::now() + kListenWithin;
    while (std::chrono::steady_clock::now() < deadline) {
        if (d->process.state() == QProcess::NotRunning) {
            throw failure("the server on port " + port + " exited: " + d->logTail());
        }
        // The server retries its bind for as long as somebody else listens on the port: a
        // listener that is not its own is never waited out and never talked to.
        const std::set<std::string> listening = listeningSockets(m_port);
        if (!listening.empty()) {
            if (!holdsAny(pid, listening)) {
                d->end();
                return Outcome::PortTaken;
            }
            try {
                const long long answering = serverPid(location, m_password);
                if (answering == pid) {
                    return Outcome::Ready;
                }
                // Another listener shares the port with ours (SO_REUSEPORT) and took the call.
                d->end();
                return Outcome::PortTaken;
            } catch (const std::runtime_error& e) {
                lastError = e.what(); // listening, but not yet taking attachments
            }
        }
        QThread::msleep(10);
    }
    d->end();
    throw failure("the server did not take attachments on port " + port + " within " +
                  std::to_string(kListenWithin.count()) + " s (" + lastError + "): " + d->logTail());
}

// Does nothing when the server runs already. The port is not picked anew: if another process has
// it, PortTaken is thrown, the server stays down, and a later call may try again.
void FbServer::Start()
{
    if (Running()) {
        return;
    }
    if (Launch() == Outcome::PortTaken) {
        throw PortTaken("FbServer: port " + std::to_string(m_port) +
                        " was taken by another process while the server was down; the server is not "
                        "started, and the listener there is not it");
    }
}

void FbServer::Freeze()
{
    if (!Running() || m_frozen) {
        return;
    }
    ::kill(static_cast<pid_t>(d->process.processId()), SIGSTOP);
    m_frozen = true;
}

void FbServer::Continue()
{
    // never a pid of 0 or of a process that has gone: kill() would signal someone else
    if (!m_frozen) {
        return;
    }
    m_frozen = false;
    if (Running()) {
        ::kill(static_cast<pid_t>(d->process.processId()), SIGCONT);
    }
}

void FbServer::Stop()
{
    if (d->process.state() == QProcess::NotRunning) {
        return;
    }
    // a stopped process does not take SIGTERM until it runs again
    Continue();
    // A Super server sometimes takes many seconds over its shutdown; a test server need not be
    // polite about it, its databases are consistent after a kill as after a crash.
    ::kill(static_cast<pid_t>(d->process.processId()), SIGTERM);
    if (!d->process.waitForFinished(3000)) {
        d->process.kill();
        d->process.waitForFinished(5000);
    }
}

void FbServer::Kill()
{
    if (d->process.state() == QProcess::NotRunning) {
        return;
    }
    ::kill(static_cast<pid_t>(d->process.processId()), SIGKILL);
    d->process.waitForFinished(10000);
    m_frozen = false;
}

bool FbServer::Running() const
{
    return d->process.state() != QProcess::NotRunning;
}

} // namespace fbtest
