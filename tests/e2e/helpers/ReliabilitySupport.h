#pragma once

// Shared by the fault, concurrency and load tests: a watcher that answers the message boxes the
// program shows and keeps their texts, environment variables set for a scope, and a store on a
// private Firebird server reached the way a till reaches it (SKLAD_DRIVE_C and ISC_PASSWORD).

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QStringList>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "tests/support/FbServer.h"
#include "tests/support/FbTestSupport.h"

namespace reltest {

// Closes every modal message box as soon as it shows, with its first button, and keeps its text.
class BoxWatcher {
public:
    BoxWatcher()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) {
                return;
            }
            texts << box->text();
            if (!box->buttons().isEmpty()) {
                box->buttons().first()->click();
            }
        });
        m_timer.start(10);
    }
    QStringList Take()
    {
        QStringList t = texts;
        texts.clear();
        return t;
    }

    QStringList texts;

private:
    QTimer m_timer;
};

// An environment variable of this process, set while the object lives.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value) : m_name(name)
    {
        if (const char* old = std::getenv(name)) {
            m_old = old;
            m_had = true;
        }
        ::setenv(name, value.constData(), 1);
    }
    ~ScopedEnv()
    {
        if (m_had) {
            ::setenv(m_name, m_old.c_str(), 1);
        } else {
            ::unsetenv(m_name);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    std::string m_old;
    bool m_had = false;
};

// A store database served by a private server of its own. The file is made with the embedded
// engine first; from then on the program, the second client and the tools reach it through the
// server only. No settings file of the user is read (XDG_CONFIG_HOME is a fresh folder).
class ServedStore {
public:
    explicit ServedStore(bool demoRows = true)
        : store(demoRows),
          server(),
          m_config("XDG_CONFIG_HOME", QFile::encodeName(config.Path())),
          m_driveC("SKLAD_DRIVE_C", QFile::encodeName(server.Location(store.DriveC()))),
          m_password("ISC_PASSWORD", QByteArray::fromStdString(server.Password()))
    {
    }

    QString Location() const { return server.Location(store.Path()); }
    std::unique_ptr<fbtest::RawConnection> Connect() const
    {
        return std::make_unique<fbtest::RawConnection>(Location(), server.Password());
    }

    // gfix -v -full through the server: the output, empty when the file is sound.
    QString Validate() const
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ISC_USER", "SYSDBA");
        env.insert("ISC_PASSWORD", QString::fromStdString(server.Password()));
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start("gfix", {"-v", "-full", Location()});
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished(5000);
            return "gfix did not finish";
        }
        QString out = QString::fromLocal8Bit(p.readAll()).trimmed();
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            out += QString("\ngfix exit code %1").arg(p.exitCode());
        }
        return out;
    }

    fbtest::TempDir config;
    fbtest::StoreDatabase store;
    fbtest::FbServer server;  // goes first, so that the store file is free to be dropped

private:
    ScopedEnv m_config;
    ScopedEnv m_driveC;
    ScopedEnv m_password;
};

// Every row of the three tables in key order, as text: for "nothing changed" comparisons.
inline QList<QVariantList> Contents(fbtest::RawConnection& c)
{
    QList<QVariantList> rows;
    rows += c.Query("select * from PRODUCTION order by KODTOV, KODPOSTAVSC");
    rows += c.Query("select * from TOVARY order by KODTOV");
    rows += c.Query("select * from POSTAVSC order by KODPOSTAVSC");
    return rows;
}

// Runs the event loop until pred holds or the time is up.
template <class Pred>
bool WaitFor(Pred pred, int ms = 5000)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > ms) {
            return false;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

} // namespace reltest
