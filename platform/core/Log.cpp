/*
 * Appends event blocks to one log file that several processes may share. Write builds the whole
 * block in memory, checks folder and file, takes the file's lock, rotates if the cap calls for it,
 * and then appends. The store name is shared behind a mutex held only while it is set or copied;
 * the cap is an atomic. Failures inside Write end silently, so a caller never learns that a block
 * was lost.
 */
#include "platform/core/Log.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QMutex>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/core/Secrets.h"

namespace {

constexpr qint64 kDefaultMaxBytes = 4 * 1024 * 1024;
std::atomic<qint64> g_maxBytes{kDefaultMaxBytes};

// Both are made once and never destroyed: the end of a run may still log from an exit handler,
// after static objects have begun to go.
QMutex& storeMutex()
{
    static QMutex& m = *new QMutex;
    return m;
}

QString& currentStore()
{
    static QString& s = *new QString;
    return s;
}

// An unset variable and an empty one both come back empty, so Path falls back the same way for
// either.
QString env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? QString::fromLocal8Bit(value) : QString();
}

// A folder of the user's own, made 0700 when it is new.
bool ownFolder(const QString& path)
{
    const QByteArray p = QFile::encodeName(path);
    if (::mkdir(p.constData(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    // lstat judges the path itself, so a symbolic link is refused even when it leads to a folder
    // of the user's own.
    struct stat st {};
    return ::lstat(p.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// Opened for appending, refused unless it is a plain file of the user's own; others' rights
// taken away if an earlier hand gave them.
int openOwn(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return -1;
    }
    struct stat st {};
    // Checked on the open descriptor, not the path, so the answer holds for the very file that
    // will be written.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        ((st.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += n;
    }
    return true;
}

QString indented(const QString& text)
{
    QString out;
    // A text that ends in a line break gains one more line of four spaces, and an empty text gives
    // just that line.
    for (const QString& line : text.split(u'\n')) {
        out += QStringLiteral("    ") + line + u'\n';
    }
    return out;
}

} // namespace

QString Log::Path()
{
    QString state = env("XDG_STATE_HOME");
    if (state.isEmpty()) {
        QString home = env("HOME");
        if (home.isEmpty()) {
            home = QDir::homePath();
        }
        state = home + QStringLiteral("/.local/state");
    }
    return state + QStringLiteral("/sklad/sklad.log");
}

void Log::SetStore(const QString& store)
{
    QMutexLocker lock(&storeMutex());
    currentStore() = store;
}

qint64 Log::MaxBytes()
{
    return g_maxBytes.load();
}

void Log::SetMaxBytes(qint64 bytes)
{
    g_maxBytes.store(bytes > 0 ? bytes : kDefaultMaxBytes);
}

void Log::Write(const QString& event, const QStringList& details, const QStringList& records)
{
    try {
        QString store;
        {
            QMutexLocker lock(&storeMutex());
            store = currentStore().isEmpty() ? QStringLiteral("-") : currentStore();
        }
        const QDateTime local = QDateTime::currentDateTime();
        const QDateTime now = local.toOffsetFromUtc(local.offsetFromUtc()); // with its offset
        // store and event go in with one arg call, so a %4 inside the store name stays as text
        // instead of being replaced by the event.
        QString block = QStringLiteral("%1 pid %2 store %3: %4\n")
                            .arg(now.toString(Qt::ISODateWithMs))
                            .arg(::getpid())
                            .arg(store, event);
        for (const QString& d : details) {
            block += indented(d);
        }
        QByteArray bytes = QByteArray::fromStdString(secrets::Scrubbed(block.toStdString()));
        for (const QString& r : records) {
            bytes += indented(r).toUtf8();
        }

        const QString path = Path();
        const QString folder = QFileInfo(path).path();
        const QString parent = QFileInfo(folder).path();
        // ownFolder makes a single level, so the levels above it must exist first.
        if (!QDir().mkpath(parent) || !ownFolder(folder)) {
            return;
        }
        const QByteArray file = QFile::encodeName(path);
        // The second round neither rotates nor reopens: it writes to the file it holds, so copies
        // racing each other cannot keep this one looping.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const int fd = openOwn(file);
            if (fd < 0) {
                return;
            }
            ::flock(fd, LOCK_EX);
            // Another copy may have rotated the file between our open and our lock.
            struct stat held {
            }, named{};
            const bool current = ::fstat(fd, &held) == 0 && ::lstat(file.constData(), &named) == 0 &&
                held.st_ino == named.st_ino && held.st_dev == named.st_dev;
            // An empty file is not rotated, so a block larger than the cap is still written. With
            // the cap at 4194304, a file of 4194000 bytes and a block of 400 rotate, since 4194400
            // exceeds it; a sum of exactly 4194304 does not.
            if (current && held.st_size > 0 && held.st_size + bytes.size() > MaxBytes() && attempt == 0) {
                ::rename(file.constData(), (file + ".1").constData());
                ::close(fd);
                continue;
            }
            if (!current && attempt == 0) {
                ::close(fd);
                continue;
            }
            // The lock goes when the descriptor is closed, so it covers the whole write.
            writeAll(fd, bytes);
            ::close(fd);
            return;
        }
    } catch (...) {
        // nothing to tell the user with; the failure itself is shown to them anyway
    }
}
