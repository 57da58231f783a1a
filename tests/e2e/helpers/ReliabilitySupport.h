#pragma once

// Shared by the fault, concurrency and load tests: a store on a private Firebird server reached
// the way a till reaches it (SKLAD_DRIVE_C and ISC_PASSWORD).

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/core/Progress.h"
#include "platform/db/dataset/TIBCustomDataSet.h"
#include "tests/support/FbServer.h"
#include "tests/support/FbTestSupport.h"
#include "tests/support/ScopedEnv.h"

namespace reltest {

// A store database served by a private server of its own. The file is made with the embedded
// engine first; from then on the program, the second client and the tools reach it through the
// server only. No settings file of the user is read (XDG_CONFIG_HOME is a fresh folder).
class ServedStore {
public:
    explicit ServedStore(bool demoRows = true)
        : store(demoRows), server(), m_config("XDG_CONFIG_HOME", QFile::encodeName(config.Path())),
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
    fbtest::FbServer server; // goes first, so that the store file is free to be dropped

private:
    fbtest::ScopedEnv m_config;
    fbtest::ScopedEnv m_driveC;
    fbtest::ScopedEnv m_password;
};

// Every row of the three tables in key order, as text: for "nothing changed" comparisons. The
// three are read in one snapshot, so that a commit the server carries out meanwhile (one a test
// let go on) shows in all of them or in none.
inline QList<QVariantList> Contents(fbtest::RawConnection& c)
{
    QList<QVariantList> rows;
    c.BeginSnapshot();
    rows += c.Query("select * from PRODUCTION order by KODTOV, KODPOSTAVSC");
    rows += c.Query("select * from TOVARY order by KODTOV");
    rows += c.Query("select * from POSTAVSC order by KODPOSTAVSC");
    c.Commit();
    return rows;
}

// A cached change: the dataset's first row gets text in field, and is posted (to the cache).
inline void ChangeFirst(TIBCustomDataSet* ds, const QString& field, const QString& text)
{
    ds->First();
    ds->Edit();
    ds->FieldByName(field)->SetText(text);
    ds->Post();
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

// The window's own progress handler (its busy box) with a test's hook in front of it: the hook is
// put in place for its life, and whatever it does not take is passed on to the window's.
class HandlerHook : public progress::Handler {
public:
    HandlerHook() : m_window(progress::CurrentHandler()) { progress::SetHandler(this); }
    ~HandlerHook() override { progress::SetHandler(m_window); }
    HandlerHook(const HandlerHook&) = delete;
    HandlerHook& operator=(const HandlerHook&) = delete;

    void Begin(progress::Work work, std::size_t total) override { m_window->Begin(work, total); }
    bool Step(std::size_t done) override { return m_window->Step(done); }
    void End() override { m_window->End(); }
    bool Ending() const override { return m_window->Ending(); }
    bool WaitsForServer() const override { return m_window->WaitsForServer(); }
    void Wait(progress::PendingCall& call) override { m_window->Wait(call); }
    void Reached(progress::Mark mark) override { m_window->Reached(mark); }

private:
    progress::Handler* m_window;
};

} // namespace reltest
