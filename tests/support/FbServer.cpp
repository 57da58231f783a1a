#include "tests/support/FbServer.h"

#include "tests/support/FbTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <QUuid>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace fbtest {

namespace {

const QString kInstalled = QStringLiteral("/usr/lib/x86_64-linux-gnu/firebird/3.0");

int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        throw std::runtime_error("FbServer: no free port");
    }
    ::close(fd);
    return ntohs(addr.sin_port);
}

bool accepts(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    return ok;
}

void writeFile(const QString& path, const QByteArray& text)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size()) {
        throw std::runtime_error("FbServer: cannot write " + path.toStdString());
    }
}

void copyInstalled(const QString& name, const QString& to)
{
    if (!QFile::copy(QFileInfo(kInstalled + QLatin1Char('/') + name).canonicalFilePath(), to)) {
        throw std::runtime_error("FbServer: cannot copy " + name.toStdString());
    }
}

} // namespace

struct FbServer::Impl {
    TempDir dir;
    QProcess process;
    QString root() const { return dir.Path() + QStringLiteral("/root"); }
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("FIREBIRD"), root());
        env.insert(QStringLiteral("FIREBIRD_LOCK"), root() + QStringLiteral("/lock"));
        env.remove(QStringLiteral("ISC_USER"));
        env.remove(QStringLiteral("ISC_PASSWORD"));
        return env;
    }
};

FbServer::FbServer() : d(std::make_unique<Impl>())
{
    m_port = freePort();
    m_password = QUuid::createUuid().toString(QUuid::Id128).left(16).toStdString();
    Prepare();
    Start();
}

FbServer::~FbServer()
{
    try {
        Stop();
    } catch (...) {
    }
}

QString FbServer::Folder() const
{
    return d->dir.Path();
}

QString FbServer::Location(const QString& path) const
{
    return QStringLiteral("127.0.0.1/%1:%2").arg(m_port).arg(path);
}

void FbServer::Prepare()
{
    const QString root = d->root();
    QDir().mkpath(root + QStringLiteral("/intl"));
    QDir().mkpath(root + QStringLiteral("/lock"));
    copyInstalled(QStringLiteral("firebird.msg"), root + QStringLiteral("/firebird.msg"));
    copyInstalled(QStringLiteral("plugins.conf"), root + QStringLiteral("/plugins.conf"));
    copyInstalled(QStringLiteral("intl/libfbintl.so"), root + QStringLiteral("/intl/libfbintl.so"));
    copyInstalled(QStringLiteral("intl/fbintl.conf"), root + QStringLiteral("/intl/fbintl.conf"));
    QFile::link(kInstalled + QStringLiteral("/plugins"), root + QStringLiteral("/plugins"));
    const QString security = root + QStringLiteral("/security3.fdb");
    writeFile(root + QStringLiteral("/firebird.conf"),
              QStringLiteral("ServerMode = Super\n"
                             "RemoteBindAddress = 127.0.0.1\n"
                             "RemoteServicePort = %1\n"
                             "SecurityDatabase = %2\n"
                             "AuthServer = Srp\n"
                             "UserManager = Srp\n")
                  .arg(m_port)
                  .arg(security)
                  .toUtf8());

    // The security database is made with the embedded engine of this root folder, before the
    // server runs: SYSDBA gets the random password.
    QProcess isql;
    isql.setProcessEnvironment(d->environment());
    isql.start(QStringLiteral("/usr/bin/isql-fb"), {QStringLiteral("-q"), QStringLiteral("-user"), QStringLiteral("SYSDBA")});
    if (!isql.waitForStarted(10000)) {
        throw std::runtime_error("FbServer: isql-fb does not start");
    }
    isql.write(QStringLiteral("create database '%1';\ncommit;\n"
                              "create user SYSDBA password '%2' using plugin Srp;\ncommit;\nexit;\n")
                   .arg(security, QString::fromStdString(m_password))
                   .toUtf8());
    isql.closeWriteChannel();
    if (!isql.waitForFinished(30000) || isql.exitCode() != 0 || !QFileInfo::exists(security)) {
        throw std::runtime_error("FbServer: cannot create the security database: " +
                                 isql.readAllStandardError().toStdString());
    }
}

void FbServer::Start()
{
    if (Running()) {
        return;
    }
    d->process.setProcessEnvironment(d->environment());
    d->process.setProcessChannelMode(QProcess::MergedChannels);
    d->process.setStandardOutputFile(d->dir.Path() + QStringLiteral("/server.log"), QIODevice::Append);
    d->process.start(QStringLiteral("/usr/sbin/firebird"), {});
    if (!d->process.waitForStarted(10000)) {
        throw std::runtime_error("FbServer: /usr/sbin/firebird does not start");
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!accepts(m_port)) {
        if (d->process.state() == QProcess::NotRunning || std::chrono::steady_clock::now() > deadline) {
            d->process.kill();
            d->process.waitForFinished(5000);
            throw std::runtime_error("FbServer: the server does not accept connections on port " +
                                     std::to_string(m_port));
        }
        QThread::msleep(20);
    }
}

void FbServer::Stop()
{
    if (d->process.state() == QProcess::NotRunning) {
        return;
    }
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
}

bool FbServer::Running() const
{
    return d->process.state() != QProcess::NotRunning;
}

} // namespace fbtest
