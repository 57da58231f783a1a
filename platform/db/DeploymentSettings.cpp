#include "platform/db/DeploymentSettings.h"

#include "platform/db/DatabaseError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

namespace {

const char* const kInstalledRoot = "/usr/lib/x86_64-linux-gnu/firebird/3.0";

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

bool copyFile(const QString& from, const QString& to)
{
    // QFile::copy follows symlinks: the copy is a real file.
    return QFile::copy(QFileInfo(from).canonicalFilePath(), to);
}

bool rootIsComplete(const QString& root)
{
    QFile conf(root + QStringLiteral("/firebird.conf"));
    if (!conf.open(QIODevice::ReadOnly) || !conf.readAll().contains("SuperClassic")) {
        return false;
    }
    return QFileInfo(root + QStringLiteral("/firebird.msg")).isFile() &&
           QFileInfo(root + QStringLiteral("/intl/libfbintl.so")).isFile() &&
           QFileInfo(root + QStringLiteral("/intl/fbintl.conf")).isFile() &&
           QFileInfo(root + QStringLiteral("/plugins/libEngine12.so")).exists();
}

// Built under a temporary name and renamed into place, so that two copies starting at once
// never see half a folder.
QString buildRoot(const QString& root)
{
    if (rootIsComplete(root)) {
        return root;
    }
    const QString installed = QString::fromLatin1(kInstalledRoot);
    const QString tmp = root + QStringLiteral(".tmp-") + QUuid::createUuid().toString(QUuid::Id128);
    QDir().mkpath(tmp + QStringLiteral("/intl"));
    bool ok = true;
    {
        QFile conf(tmp + QStringLiteral("/firebird.conf"));
        ok = conf.open(QIODevice::WriteOnly) &&
             conf.write("# Written by sklad for its embedded engine: several copies of the program\n"
                        "# share one store file, so the engine runs as SuperClassic.\n"
                        "ServerMode = SuperClassic\n") > 0;
    }
    ok = ok && copyFile(installed + QStringLiteral("/firebird.msg"), tmp + QStringLiteral("/firebird.msg"));
    ok = ok && copyFile(installed + QStringLiteral("/plugins.conf"), tmp + QStringLiteral("/plugins.conf"));
    // intl/ must be a real copy: through a symlink the engine reports WIN1251 as not installed.
    ok = ok && copyFile(installed + QStringLiteral("/intl/libfbintl.so"), tmp + QStringLiteral("/intl/libfbintl.so"));
    ok = ok && copyFile(installed + QStringLiteral("/intl/fbintl.conf"), tmp + QStringLiteral("/intl/fbintl.conf"));
    ok = ok && QFile::link(installed + QStringLiteral("/plugins"), tmp + QStringLiteral("/plugins"));
    if (!ok) {
        QDir(tmp).removeRecursively();
        return QString();
    }
    if (QFileInfo::exists(root) && !rootIsComplete(root)) {
        QDir(root).removeRecursively();
    }
    if (!QDir().rename(tmp, root)) {
        QDir(tmp).removeRecursively();
    }
    return rootIsComplete(root) ? root : QString();
}

} // namespace

void PrepareEmbeddedEngine()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // The root folder only holds configuration: one per user is fine.
        QStringList candidates;
        if (const QString runtime = env("XDG_RUNTIME_DIR"); !runtime.isEmpty()) {
            candidates << runtime + QStringLiteral("/sklad/firebird-root");
        }
        candidates << homeDir() + QStringLiteral("/.cache/sklad/firebird-root");
        candidates << QStringLiteral("/tmp/sklad-%1/firebird-root").arg(::geteuid());
        bool prepared = false;
        for (const QString& candidate : candidates) {
            QDir().mkpath(QFileInfo(candidate).path());
            const QString root = buildRoot(candidate);
            if (!root.isEmpty()) {
                ::setenv("FIREBIRD", QFile::encodeName(root).constData(), 1);
                prepared = true;
                break;
            }
        }
        // Without its own root the engine would run in the installed mode, in which a second copy
        // of the program is refused the store file.
        if (!prepared) {
            throw EnvironmentError(QStringLiteral("Не удалось подготовить папку встроенного сервера Firebird "
                                                  "(%1): нет места или нет доступа, или Firebird установлен не "
                                                  "полностью (%2). Проверьте место и права на эти папки и "
                                                  "установку пакета firebird3.0-server-core")
                                       .arg(candidates.join(QStringLiteral(", ")), QString::fromLatin1(kInstalledRoot))
                                       .toStdString());
        }

        // The lock folder must be the same for every copy that opens the store file: two
        // SuperClassic engines with different lock folders update the same row without seeing
        // each other. It depends on the user alone (not on the session's environment), and
        // TIBDatabase opens only files of that user, so every copy on one file shares it.
        // An administrator may name another with FIREBIRD_LOCK.
        if (env("FIREBIRD_LOCK").isEmpty()) {
            const QByteArray lock = "/tmp/sklad-firebird-lock-" + QByteArray::number(::geteuid());
            ::mkdir(lock.constData(), 0700);
            struct stat st {};
            if (::lstat(lock.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
                (st.st_mode & 022) != 0) {
                throw EnvironmentError(QStringLiteral("Папка блокировок %1 недоступна или принадлежит другому "
                                                "пользователю: встроенный сервер Firebird не запущен")
                                     .arg(QString::fromLocal8Bit(lock))
                                     .toStdString());
            }
            ::setenv("FIREBIRD_LOCK", lock.constData(), 1);
        }
    });
}

} // namespace deployment
