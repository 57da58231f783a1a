// The program that cannot open its store at start, for each common cause: the box and stderr
// say the cause and the way out in the user's words, the box holds none of our internals nor the
// engine's chain of messages, and stderr and the log hold the engine's own text with its codes.
// The box's text is what the window's creation fails with in this process; the program itself
// runs as a child with the same environment, with no display, so it only prints.
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>

#include <signal.h>

#include "platform/core/Log.h"
#include "platform/db/connection/TIBDatabase.h"
#include "platform/gui/TApplication.h"
#include "tests/e2e/helpers/ReliabilitySupport.h"
#include "tests/support/HeldPort.h"
#include "tests/support/LogWatch.h"
#include "tests/support/ProgramRun.h"
#include "ui/Unit1.h"

namespace {

// A store on a private server that is stopped (SIGSTOP): it takes connections, as the system
// does for it, and never answers them. Let go on at the end, so that it can be stopped.
class FrozenServer {
public:
    FrozenServer() { ::kill(static_cast<pid_t>(m_served.server.Pid()), SIGSTOP); }
    ~FrozenServer() { ::kill(static_cast<pid_t>(m_served.server.Pid()), SIGCONT); }

private:
    reltest::ServedStore m_served;
};

// One start-up that fails, set up by a case; everything it makes lives as long as it does.
struct Arranged {
    std::vector<std::shared_ptr<void>> held;
    template <class T, class... Args>
    T& Hold(Args&&... args)
    {
        auto p = std::make_shared<T>(std::forward<Args>(args)...);
        held.push_back(p);
        return *p;
    }
};

struct Case {
    const char* name;
    std::function<void(Arranged&)> arrange;
    QStringList cause;  // in the box and on stderr
    QStringList wayOut; // in the box and on stderr
    QString engine;     // the engine's own words: on stderr and in the log, never in the box
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

QString BoxText()
{
    try {
        TForm1 form;
        ADD_FAILURE() << "the window was created";
    } catch (...) {
        return TApplication::TextOf(std::current_exception());
    }
    return {};
}

// The program itself, with no display, so that it only prints.
fbtest::ProgramRun StartProgram()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    return fbtest::RunToEnd(QStringLiteral(SKLAD_BINARY_DIR "/bin/sklad"), {}, env);
}

const QString kConf = QStringLiteral("~/.config/sklad/sklad.conf");

const Case kCases[] = {
    {"MissingDemoStore",
     [](Arranged& s) {
         auto& home = s.Hold<fbtest::TempDir>();
         s.Hold<fbtest::ScopedEnv>("HOME", QFile::encodeName(home.Path()));
         s.Hold<fbtest::ScopedEnv>("XDG_DATA_HOME", nullptr);
         s.Hold<fbtest::ScopedEnv>("XDG_CONFIG_HOME", nullptr);
         s.Hold<fbtest::ScopedEnv>("SKLAD_DRIVE_C", nullptr);
     },
     {"Файла базы данных магазина нет", "/.local/share/sklad/C/dbase1/VARNOSTEL.GDB"},
     {"sklad-db --demo"},
     "No such file or directory"},
    {"MissingFileWhereTheSettingLeads",
     [](Arranged& s) {
         auto& drive = s.Hold<fbtest::TempDir>();
         s.Hold<fbtest::ScopedEnv>("SKLAD_DRIVE_C", QFile::encodeName(drive.Path() + "/C"));
     },
     {"Файла базы данных магазина нет"},
     {"drive_c", kConf, "SKLAD_DRIVE_C"},
     "No such file or directory"},
    {"NoServer",
     [](Arranged& s) {
         auto& port = s.Hold<fbtest::HeldPort>();
         s.Hold<fbtest::ScopedEnv>("SKLAD_DRIVE_C", QString("127.0.0.1/%1:/srv/C").arg(port.Port()).toUtf8());
     },
     {"Сервер базы данных 127.0.0.1/", "не отвечает"},
     {"запущен и доступен по сети", "drive_c", kConf},
     "Unable to complete network request"},
    {"FrozenServer",
     [](Arranged& s) { s.Hold<FrozenServer>(); },
     {"Сервер базы данных 127.0.0.1/", "не отвечает"},
     {"запущен и доступен по сети", "drive_c", kConf},
     "connection rejected by remote interface"},
    {"RefusedPassword",
     [](Arranged& s) {
         s.Hold<reltest::ServedStore>();
         s.Hold<fbtest::ScopedEnv>("ISC_PASSWORD", "not-the-password");
     },
     {"не принял пароль пользователя SYSDBA"},
     {"password", kConf, "ISC_PASSWORD"},
     "password are not defined"},
    {"FileHeldByAnEngineOfAnotherMode",
     [](Arranged& s) {
         auto& served = s.Hold<reltest::ServedStore>();
         s.Hold<std::unique_ptr<fbtest::RawConnection>>(served.Connect()); // the server holds the file
         s.Hold<fbtest::ScopedEnv>("SKLAD_DRIVE_C", QFile::encodeName(served.store.DriveC()));
     },
     {"уже открыт сервером Firebird другого режима"},
     {"Остановите ту программу или службу", "работайте через сервер", "drive_c"},
     "incompatible"},
    {"MissingTable",
     [](Arranged& s) {
         auto& store = s.Hold<fbtest::StoreDatabase>();
         fbtest::RawConnection(store.Path()).Execute("drop table TOVARY");
     },
     {"нет таблицы TOVARY"},
     {"drive_c", "sklad-db --demo"},
     "Table unknown"},
};

class StartupCauses : public ::testing::TestWithParam<Case> {};

TEST_P(StartupCauses, SayTheCauseAndTheWayOutAndLeaveTheEngineToTheLog)
{
    const Case& c = GetParam();
    Arranged setup;
    c.arrange(setup);

    // No cause holds the start for long: a server that never answers is given up after the
    // connection's timeout (it held the start for minutes before).
    QElapsedTimer clock;
    clock.start();
    const QString box = BoxText();
    const qint64 boxMs = clock.restart();
    const fbtest::LogWatch log;
    const fbtest::ProgramRun run = StartProgram();
    const qint64 runMs = clock.elapsed();
    std::printf("%s: the box's text after %lld ms, the program ended after %lld ms\n", c.name,
                static_cast<long long>(boxMs), static_cast<long long>(runMs));
    const qint64 bound = (TIBDatabase::kConnectTimeoutSeconds + 10) * 1000;
    EXPECT_LT(boxMs, bound);
    EXPECT_LT(runMs, bound);

    EXPECT_EQ(run.exitCode, 1) << run.output.toStdString();
    for (const QString& part : c.cause + c.wayOut) {
        EXPECT_TRUE(box.contains(part)) << "box lacks \"" << part.toStdString() << "\":\n" << box.toStdString();
    }
    EXPECT_TRUE(box.contains(Log::Path())) << box.toStdString();
    // none of our names, nor the engine's chain of messages; the box has none of its words either
    const QStringList internals{"::", " | ", "TIBDatabase", "Statement", "Attachment", "Open"};
    for (const QString& internal : internals + QStringList{"335544", "SQLSTATE", c.engine}) {
        EXPECT_FALSE(box.contains(internal)) << "box shows \"" << internal.toStdString() << "\":\n"
                                             << box.toStdString();
    }
    // stderr: what the box says, then the engine's own words with their codes, and none of ours
    EXPECT_TRUE(run.output.contains("sklad: " + box + "\n")) << run.output.toStdString() << "\n--- box:\n"
                                                             << box.toStdString();
    for (const QString& internal : internals) {
        EXPECT_FALSE(run.output.contains(internal)) << "stderr shows \"" << internal.toStdString() << "\":\n"
                                                    << run.output.toStdString();
    }
    EXPECT_TRUE(run.output.contains(c.engine)) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains("коды 335544")) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains("SQLSTATE")) << run.output.toStdString();
    // the log: the same, as one event of this start-up
    const QString logged = log.Added();
    EXPECT_TRUE(logged.contains(": Запуск не удался\n")) << logged.toStdString();
    EXPECT_TRUE(logged.contains(c.cause.first())) << logged.toStdString();
    EXPECT_TRUE(logged.contains(c.engine)) << logged.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Each, StartupCauses, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
