#include "platform/db/DeploymentSettings.h"

#include "platform/db/DatabaseError.h"
#include "platform/db/fb/FirebirdRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

QString env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? QString::fromLocal8Bit(value) : QString();
}

QString homeDir()
{
    const QString home = env("HOME");
    return home.isEmpty() ? QDir::homePath() : home;
}

QString xdgDir(const char* variable, const char* fallback)
{
    const QString dir = env(variable);
    return dir.isEmpty() ? homeDir() + QLatin1Char('/') + QLatin1String(fallback) : dir;
}

QString settingsPath()
{
    return xdgDir("XDG_CONFIG_HOME", ".config") + QStringLiteral("/sklad/sklad.conf");
}

// The [store] section of the settings file, read afresh on every call (QSettings would serve a
// cached copy of a file rewritten within the same second).
// With info set, it receives the status of the very file that was read.
std::optional<QString> fileValue(const QString& key, struct stat* info = nullptr)
{
    QFile f(settingsPath());
    if (!f.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    if (info && ::fstat(f.handle(), info) != 0) {
        return std::nullopt;
    }
    bool inStore = false;
    std::optional<QString> value;
    for (const QByteArray& raw : f.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#'))) {
            continue;
        }
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            inStore = line.mid(1, line.size() - 2).trimmed() == QLatin1String("store");
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (!inStore || eq < 0 || line.left(eq).trimmed() != key) {
            continue;
        }
        QString v = line.mid(eq + 1).trimmed();
        if (v.size() >= 2 && v.startsWith(QLatin1Char('"')) && v.endsWith(QLatin1Char('"'))) {
            v = v.mid(1, v.size() - 2);
        }
        value = v;
    }
    return value;
}

} // namespace

namespace deployment {

QString DriveC()
{
    QString drive = env("SKLAD_DRIVE_C");
    if (drive.isEmpty()) {
        drive = fileValue(QStringLiteral("drive_c")).value_or(QString());
    }
    if (drive.isEmpty()) {
        drive = xdgDir("XDG_DATA_HOME", ".local/share") + QStringLiteral("/sklad/C");
    }
    while (drive.size() > 1 && drive.endsWith(QLatin1Char('/'))) {
        drive.chop(1);
    }
    return drive;
}

bool DriveCIsDefault()
{
    return env("SKLAD_DRIVE_C").isEmpty() && fileValue(QStringLiteral("drive_c")).value_or(QString()).isEmpty();
}

QString MapDatabaseName(const QString& name)
{
    static const QRegularExpression driveC(QStringLiteral("^[Cc]:[\\\\/]*(.*)$"));
    const QRegularExpressionMatch m = driveC.match(name);
    if (!m.hasMatch()) {
        return name;
    }
    QString rest = m.captured(1);
    rest.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString drive = DriveC();
    return drive.endsWith(QLatin1Char('/')) ? drive + rest : drive + QLatin1Char('/') + rest;
}

std::optional<std::string> Password()
{
    if (const char* fromEnv = std::getenv("ISC_PASSWORD"); fromEnv && *fromEnv) {
        return std::string(fromEnv);
    }
    struct stat st {};
    const std::optional<QString> configured = fileValue(QStringLiteral("password"), &st);
    if (!configured || configured->isEmpty()) {
        return std::nullopt;
    }
    const QString path = settingsPath();
    if ((st.st_mode & 077) != 0 || st.st_uid != ::geteuid()) {
        throw EnvironmentError(QStringLiteral("Файл настроек %1 хранит пароль, но его могут читать другие "
                                        "пользователи; пароль не используется. Оставьте доступ только "
                                        "владельцу: chmod 600 %1")
                             .arg(path)
                             .toStdString());
    }
    return configured->toStdString();
}

namespace {

const char* const kRootConf = "# Written by sklad for its embedded engine: several copies of the program\n"
                              "# share one store file, so the engine runs as SuperClassic.\n"
                              "ServerMode = SuperClassic\n";

std::string local(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

[[noreturn]] void refuse(const QString& text)
{
    throw EnvironmentError(text.toStdString());
}

// For the tests of copies starting at once: with SKLAD_TEST_ROOT_STOPS set, the setup of the
// engine's root tells on stderr where it is ("sklad-test: <where>") and, at a stop, waits for a
// line on stdin before it goes on, so that a test can hold one copy there while others start.
void TestMark(const char* where)
{
    if (std::getenv("SKLAD_TEST_ROOT_STOPS")) {
        std::fprintf(stderr, "sklad-test: %s\n", where);
        std::fflush(stderr);
    }
}

void TestStop(const char* where)
{
    if (std::getenv("SKLAD_TEST_ROOT_STOPS")) {
        TestMark(where);
        char line[16];
        (void)!std::fgets(line, sizeof line, stdin);
    }
}

// The turn of this process at making a root: an exclusive flock on a file beside it, held
// until the object goes. It waits for the copy that holds the turn; without a turn (the lock
// file cannot be made, or the file system takes no locks) Held() is false.
class RootTurn {
public:
    explicit RootTurn(const QString& path)
    {
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (m_fd < 0) {
            m_error = errno;
            return;
        }
        if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
            return;
        }
        if (errno == EWOULDBLOCK) {
            TestMark("root busy");
        }
        int rc = 0;
        while ((rc = ::flock(m_fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (rc != 0) {
            m_error = errno;
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~RootTurn()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    RootTurn(const RootTurn&) = delete;
    RootTurn& operator=(const RootTurn&) = delete;

    bool Held() const { return m_fd >= 0; }
    QString Error() const { return QString::fromLocal8Bit(std::strerror(m_error)); }

private:
    int m_fd = -1;
    int m_error = 0;
};

// Makes path (and any missing folder above it) with mode 0700; an existing one is left as it is.
void makeFolder(const QString& path)
{
    const QString parent = QFileInfo(path).path();
    if (parent != path && !QFileInfo::exists(parent)) {
        makeFolder(parent);
    }
    ::mkdir(QFile::encodeName(path).constData(), 0700);
}

} // namespace

QString FolderProblem(const QString& path)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    // Each part above the folder: a link there is the user's own or the system's, so that
    // nobody else can turn the path elsewhere.
    QString prefix;
    const QStringList parts = absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        prefix += QLatin1Char('/') + parts[i];
        struct stat st {};
        if (::lstat(QFile::encodeName(prefix).constData(), &st) == 0 && S_ISLNK(st.st_mode) && st.st_uid != ::geteuid() &&
            st.st_uid != 0) {
            return QStringLiteral("%1 — ссылка другого пользователя").arg(prefix);
        }
    }
    struct stat st {};
    if (::lstat(QFile::encodeName(absolute).constData(), &st) != 0) {
        return QStringLiteral("папки %1 нет, и создать её не удалось").arg(absolute);
    }
    if (S_ISLNK(st.st_mode)) {
        return QStringLiteral("%1 — ссылка, а не папка").arg(absolute);
    }
    if (!S_ISDIR(st.st_mode)) {
        return QStringLiteral("%1 — не папка").arg(absolute);
    }
    if (st.st_uid != ::geteuid()) {
        return QStringLiteral("папка %1 принадлежит другому пользователю").arg(absolute);
    }
    if ((st.st_mode & 022) != 0) {
        return QStringLiteral("в папку %1 могут писать другие пользователи").arg(absolute);
    }
    // Others may only look into it: ours to close.
    if ((st.st_mode & 077) != 0 && ::chmod(QFile::encodeName(absolute).constData(), 0700) != 0) {
        return QStringLiteral("папку %1 видят другие пользователи, и закрыть её не удалось").arg(absolute);
    }
    return {};
}

QString ChooseEngineRoot(const QStringList& bases, const QString& tempFolder)
{
    QStringList problems;
    for (const QString& base : bases) {
        makeFolder(base);
        if (const QString problem = FolderProblem(base); !problem.isEmpty()) {
            problems << problem;
            continue;
        }
        const QString root = base + QStringLiteral("/firebird-root");
        // Copies of the program started at once take turns: one that finds the root not as
        // made replaces it while the others wait, and they then find it as made. Without the
        // turn, a copy could take away the root another had just put in place and returned.
        const RootTurn turn(root + QStringLiteral(".lock"));
        if (fb::PrivateRootProblem(local(root), kRootConf).empty()) {
            return root;
        }
        if (!turn.Held()) {
            problems << QStringLiteral("папку %1 не удалось занять для создания: %2").arg(root, turn.Error());
            continue;
        }
        // Made afresh in a folder of ours and put in place whole, so that a copy of an earlier
        // version, which takes no turn, never sees half a root.
        QByteArray pattern = QFile::encodeName(root) + ".tmp-XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            problems << QStringLiteral("в папке %1 не удалось создать папку").arg(base);
            continue;
        }
        const QString fresh = QFile::decodeName(pattern);
        try {
            fb::FillPrivateRoot(pattern.toStdString(), kRootConf);
        } catch (const std::exception& e) {
            QDir(fresh).removeRecursively();
            problems << QString::fromStdString(e.what());
            continue;
        }
        TestStop("root replace");
        if (::rename(pattern.constData(), QFile::encodeName(root).constData()) != 0) {
            if (fb::PrivateRootProblem(local(root), kRootConf).empty()) {
                QDir(fresh).removeRecursively(); // a copy of an earlier version has just made it
                return root;
            }
            // Not a root of ours: a link or a file goes as it is, a folder with what it holds
            // (the base is ours alone, so nobody else put it there).
            struct stat st {};
            if (::lstat(QFile::encodeName(root).constData(), &st) == 0 && S_ISDIR(st.st_mode)) {
                QDir(root).removeRecursively();
            } else {
                ::unlink(QFile::encodeName(root).constData());
            }
            ::rename(pattern.constData(), QFile::encodeName(root).constData());
        }
        const std::string problem = fb::PrivateRootProblem(local(root), kRootConf);
        if (problem.empty()) {
            return root;
        }
        QDir(fresh).removeRecursively();
        problems << QString::fromStdString(problem);
    }

    // Nowhere of ours to keep it: a fresh folder for this run alone.
    QByteArray pattern = QFile::encodeName(tempFolder) + "/sklad-" + QByteArray::number(::geteuid()) + "-XXXXXX";
    if (::mkdtemp(pattern.data())) {
        const QString root = QFile::decodeName(pattern) + QStringLiteral("/firebird-root");
        try {
            ::mkdir(QFile::encodeName(root).constData(), 0700);
            fb::FillPrivateRoot(local(root), kRootConf);
            const std::string problem = fb::PrivateRootProblem(local(root), kRootConf);
            if (problem.empty()) {
                return root;
            }
            problems << QString::fromStdString(problem);
        } catch (const std::exception& e) {
            problems << QString::fromStdString(e.what());
        }
    } else {
        problems << QStringLiteral("в папке %1 не удалось создать папку").arg(tempFolder);
    }
    refuse(QStringLiteral("Встроенный сервер Firebird не запущен: для его настроек нет папки, доступной только "
                          "этому пользователю (%1)")
               .arg(problems.join(QStringLiteral("; "))));
}

void CheckLockFolder(const QString& path)
{
    makeFolder(path);
    if (const QString problem = FolderProblem(path); !problem.isEmpty()) {
        refuse(QStringLiteral("Папка блокировок не используется: %1. Встроенный сервер Firebird не запущен")
                   .arg(problem));
    }
}

void PrepareEmbeddedEngine()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // The root folder only holds configuration: one per user is fine, in the first place of
        // the user's own that can hold it.
        const QString temp = env("TMPDIR").isEmpty() ? QStringLiteral("/tmp") : env("TMPDIR");
        QStringList bases;
        if (const QString runtime = env("XDG_RUNTIME_DIR"); !runtime.isEmpty()) {
            bases << runtime + QStringLiteral("/sklad");
        }
        bases << homeDir() + QStringLiteral("/.cache/sklad");
        bases << temp + QStringLiteral("/sklad-%1").arg(::geteuid());
        const QString root = ChooseEngineRoot(bases, temp);

        // The lock folder must be the same for every copy that opens the store file: two
        // SuperClassic engines with different lock folders update the same row without seeing
        // each other. It depends on the user alone (not on the session's environment), and
        // TIBDatabase opens only files of that user, so every copy on one file shares it.
        // An administrator may name another with FIREBIRD_LOCK.
        QString lock = env("FIREBIRD_LOCK");
        if (lock.isEmpty()) {
            lock = QStringLiteral("/tmp/sklad-firebird-lock-%1").arg(::geteuid());
        }
        CheckLockFolder(lock);
        ::setenv("FIREBIRD", QFile::encodeName(root).constData(), 1);
        ::setenv("FIREBIRD_LOCK", QFile::encodeName(lock).constData(), 1);
    });
}

} // namespace deployment
