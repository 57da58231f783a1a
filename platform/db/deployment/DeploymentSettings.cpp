#include "platform/db/deployment/DeploymentSettings.h"

#include "platform/db/fb/DatabaseError.h"
#include "platform/db/fb/FirebirdRoot.h"
#include "platform/db/fb/TrustedFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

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

bool BatchedPosts()
{
    QString value = env("SKLAD_BATCH");
    if (value.isEmpty()) {
        value = fileValue(QStringLiteral("batch")).value_or(QString());
    }
    value = value.trimmed().toLower();
    return !(value == QLatin1String("off") || value == QLatin1String("false") || value == QLatin1String("no") ||
             value == QLatin1String("0"));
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
// With SKLAD_TEST_ENGINE_STOP set, it stops so once all is checked and set, before the engine
// reads anything: the moment another user would swap what was checked.
void TestMark(const char* where)
{
    if (std::getenv("SKLAD_TEST_ROOT_STOPS")) {
        std::fprintf(stderr, "sklad-test: %s\n", where);
        std::fflush(stderr);
    }
}

void TestStop(const char* where, const char* variable = "SKLAD_TEST_ROOT_STOPS")
{
    if (std::getenv(variable)) {
        std::fprintf(stderr, "sklad-test: %s\n", where);
        std::fflush(stderr);
        char line[16];
        (void)!std::fgets(line, sizeof line, stdin);
    }
}

// The turn of this process at a choice that copies of the program make one at a time: an
// exclusive flock on a file, held until the object goes. It waits for the copy that holds the
// turn (telling the tests so with busyMark); without a turn (the lock file cannot be made, or
// the file system takes no locks) Held() is false.
class Turn {
public:
    Turn(const QString& path, const char* busyMark)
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
            TestMark(busyMark);
        }
        int rc = 0;
        while ((rc = ::flock(m_fd, LOCK_EX)) != 0 && errno == EINTR) {}
        if (rc != 0) {
            m_error = errno;
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~Turn()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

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
    struct stat st {};
    if (::lstat(QFile::encodeName(absolute).constData(), &st) != 0) {
        return QStringLiteral("папки %1 нет, и создать её не удалось").arg(absolute);
    }
    if (S_ISLNK(st.st_mode)) {
        return QStringLiteral("%1 — ссылка, а не папка").arg(absolute);
    }
    // What follows is checked on the folder as opened, after a walk from / that shows nobody
    // else can change the way to it.
    const fb::TrustedFolder folder(local(absolute));
    if (!folder.Valid()) {
        return QString::fromStdString(folder.Problem());
    }
    if (::fstat(folder.Fd(), &st) != 0 || st.st_uid != ::geteuid()) {
        return QStringLiteral("папка %1 принадлежит другому пользователю").arg(absolute);
    }
    // Others may only look into it: ours to close.
    if ((st.st_mode & 077) != 0 && ::fchmod(folder.Fd(), 0700) != 0) {
        return QStringLiteral("папку %1 видят другие пользователи, и закрыть её не удалось").arg(absolute);
    }
    return {};
}

QString RuntimeFolderProblem(const QString& path)
{
    if (path.isEmpty()) {
        return QStringLiteral("XDG_RUNTIME_DIR не задана");
    }
    if (!path.startsWith(QLatin1Char('/'))) {
        return QStringLiteral("XDG_RUNTIME_DIR (%1) — путь не от корня").arg(path);
    }
    const fb::TrustedFolder folder(local(path));
    if (!folder.Valid()) {
        return QStringLiteral("XDG_RUNTIME_DIR: %1").arg(QString::fromStdString(folder.Problem()));
    }
    struct stat st {};
    if (::fstat(folder.Fd(), &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0700) {
        return QStringLiteral("XDG_RUNTIME_DIR (%1) — не папка этого пользователя с правами 0700").arg(path);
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
        const Turn turn(root + QStringLiteral(".lock"), "root busy");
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
        refuse(QStringLiteral("Папка блокировок %1, заданная в FIREBIRD_LOCK, не используется: %2. Что делать: "
                              "укажите в FIREBIRD_LOCK папку, которая принадлежит только этому пользователю "
                              "(права 0700), на пути к которой ничего не могут изменить другие пользователи, или "
                              "уберите FIREBIRD_LOCK, и программа выберет папку сама. Встроенный сервер Firebird "
                              "не запущен")
                   .arg(path, problem));
    }
}

namespace {

// True when an engine works in the lock folder: each engine holds a shared flock on the lock
// table of every store it has open (fb_lock_*) while it runs, so an exclusive one cannot be had.
// The probe's own lock goes at once; an engine that starts meanwhile waits for it.
bool EngineWorksIn(const QString& folder)
{
    const fb::TrustedFolder trusted(local(folder));
    if (!trusted.Valid()) {
        return false;
    }
    const int listed = ::openat(trusted.Fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listed < 0 ? nullptr : ::fdopendir(listed);
    if (!dir) {
        if (listed >= 0) {
            ::close(listed);
        }
        return false;
    }
    bool works = false;
    while (const dirent* entry = ::readdir(dir)) {
        if (works || std::strncmp(entry->d_name, "fb_lock_", 8) != 0) {
            continue;
        }
        const int fd = ::openat(trusted.Fd(), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                works = errno == EWOULDBLOCK;
            } else {
                ::flock(fd, LOCK_UN);
            }
        }
        ::close(fd);
    }
    ::closedir(dir);
    return works;
}

} // namespace

QString ChooseLockFolder(const QString& runtime, const QString& base, const QString& earlier, int& registration)
{
    registration = -1;
    const QString what = QStringLiteral("Встроенный сервер Firebird не запущен: папка блокировок не выбрана");
    const QString fix = QStringLiteral("Что делать: %1 должна принадлежать только этому пользователю (права 0700), "
                                       "а папки на пути к ней — ему или root и быть закрыты для записи другим; "
                                       "исправьте это или удалите её, либо укажите папку блокировок в "
                                       "переменной FIREBIRD_LOCK")
                            .arg(base);
    makeFolder(base);
    if (const QString problem = FolderProblem(base); !problem.isEmpty()) {
        refuse(QStringLiteral("%1: %2. %3").arg(what, problem, fix));
    }
    const Turn turn(base + QStringLiteral("/firebird-lock.turn"), "lock busy");
    if (!turn.Held()) {
        refuse(QStringLiteral("%1: выбор в папке %2 не удалось занять: %3. %4").arg(what, base, turn.Error(), fix));
    }
    const QString usersPath = base + QStringLiteral("/firebird-lock.users");
    const int fd = ::open(QFile::encodeName(usersPath).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 077) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        refuse(QStringLiteral("%1: файл %2 не файл этого пользователя, закрытый для других. %3")
                   .arg(what, usersPath, fix));
    }
    auto fail = [&](const QString& text) {
        ::close(fd);
        refuse(text);
    };

    QString lock;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        // No copy of this user runs: this one chooses, for the session it runs in, and every
        // copy started while one of them runs takes the same folder, whatever its session.
        // A copy of an earlier version, which kept its locks at a fixed place and takes no part
        // in the choice, may still run (the program was updated under it): while an engine works
        // there, that folder is taken, so that the two versions see each other's locks. It is
        // only ever taken as a sound folder of the user's own with an engine of the user's in it:
        // a folder another user made there is passed over.
        QStringList problems;
        QStringList candidates;
        if (!earlier.isEmpty() && FolderProblem(earlier).isEmpty() && EngineWorksIn(earlier)) {
            candidates << earlier;
        }
        if (const QString problem = RuntimeFolderProblem(runtime); problem.isEmpty()) {
            candidates << runtime + QStringLiteral("/sklad/firebird-lock");
        } else if (!runtime.isEmpty()) {
            problems << problem;
        }
        candidates << base + QStringLiteral("/firebird-lock");
        for (const QString& candidate : candidates) {
            makeFolder(candidate);
            if (const QString problem = FolderProblem(candidate); !problem.isEmpty()) {
                problems << problem;
                continue;
            }
            lock = candidate;
            break;
        }
        if (lock.isEmpty()) {
            fail(QStringLiteral("%1: %2. %3").arg(what, problems.join(QStringLiteral("; ")), fix));
        }
        const QByteArray bytes = QFile::encodeName(lock);
        if (::ftruncate(fd, 0) != 0 ||
            ::pwrite(fd, bytes.constData(), static_cast<size_t>(bytes.size()), 0) != bytes.size()) {
            fail(QStringLiteral("%1: не удалось записать выбор в %2: %3. %4")
                     .arg(what, usersPath, QString::fromLocal8Bit(std::strerror(errno)), fix));
        }
        // The others wait for the turn, so nobody comes in between the two locks.
        if (::flock(fd, LOCK_SH) != 0) {
            fail(QStringLiteral("%1: %2: %3. %4")
                     .arg(what, usersPath, QString::fromLocal8Bit(std::strerror(errno)), fix));
        }
    } else if (errno == EWOULDBLOCK) {
        char buffer[4096];
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
        lock = n > 0 ? QFile::decodeName(QByteArray(buffer, static_cast<qsizetype>(n))) : QString();
        if (::flock(fd, LOCK_SH) != 0) {
            fail(QStringLiteral("%1: %2: %3. %4")
                     .arg(what, usersPath, QString::fromLocal8Bit(std::strerror(errno)), fix));
        }
        // The folder of the copies that run is never made again here: one made afresh would
        // hold a lock table they do not see.
        QString problem;
        if (lock.isEmpty()) {
            problem = QStringLiteral("в %1 он не записан").arg(usersPath);
        } else if (!QFileInfo(lock).isDir()) {
            problem = QStringLiteral("её больше нет (так бывает, когда сеанс, в котором её выбрали, закончился)");
        } else {
            problem = FolderProblem(lock);
        }
        if (!problem.isEmpty()) {
            fail(QStringLiteral("Встроенный сервер Firebird не запущен: папка блокировок %1, с которой работают уже "
                                "запущенные копии программы этого пользователя, не используется: %2. Что делать: "
                                "закройте все копии программы этого пользователя и запустите её снова")
                     .arg(lock, problem));
        }
    } else {
        fail(QStringLiteral("%1: %2: %3. %4").arg(what, usersPath, QString::fromLocal8Bit(std::strerror(errno)), fix));
    }
    registration = fd;
    return lock;
}

namespace {

// The user's home as the system knows it: the same in every session, whatever HOME says.
QString accountHome()
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir == '/' && QFileInfo(QFile::decodeName(found->pw_dir)).isDir()) {
        return QFile::decodeName(found->pw_dir);
    }
    // An account without a home of its own (/nonexistent): HOME is all there is.
    return homeDir();
}

} // namespace

void PrepareEmbeddedEngine()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // The root folder only holds configuration: one per user is fine, in the first place of
        // the user's own that can hold it.
        const QString temp = env("TMPDIR").isEmpty() ? QStringLiteral("/tmp") : env("TMPDIR");
        const QString runtime = env("XDG_RUNTIME_DIR");
        QStringList bases;
        if (RuntimeFolderProblem(runtime).isEmpty()) {
            bases << runtime + QStringLiteral("/sklad");
        }
        bases << homeDir() + QStringLiteral("/.cache/sklad");
        bases << temp + QStringLiteral("/sklad-%1").arg(::geteuid());
        const QString root = ChooseEngineRoot(bases, temp);

        // The lock folder must be the same for every copy that opens the store file: two
        // SuperClassic engines with different lock folders update the same row without seeing
        // each other. TIBDatabase opens only files of the user who runs it, so the copies of
        // one user must agree. The choice, and the copies running on it, are kept in the cache
        // folder of the account's home (not HOME, which a session may change), so a copy
        // started in a session without XDG_RUNTIME_DIR joins the copies of one with it. An
        // administrator may name another folder with FIREBIRD_LOCK.
        QString lock = env("FIREBIRD_LOCK");
        if (lock.isEmpty()) {
            // Held for the life of the process: it tells the copies that start later where
            // this one keeps its locks.
            int registration = -1;
            lock = ChooseLockFolder(runtime, accountHome() + QStringLiteral("/.cache/sklad"),
                                    QStringLiteral("/tmp/sklad-firebird-lock-%1").arg(::geteuid()), registration);
        } else {
            CheckLockFolder(lock);
        }
        ::setenv("FIREBIRD", QFile::encodeName(root).constData(), 1);
        ::setenv("FIREBIRD_LOCK", QFile::encodeName(lock).constData(), 1);
        TestStop("engine ready", "SKLAD_TEST_ENGINE_STOP");
    });
}

} // namespace deployment
