#include "platform/gui/TApplication.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

#include "platform/core/Log.h"
#include "platform/core/Secrets.h"
#include "platform/db/FailureText.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/Fonts.h"
#include "platform/gui/Guard.h"
#include "platform/gui/QtTranslations.h"
#include "platform/gui/TForm.h"

namespace {

// The last safety net: a failure that some Qt-called code let out without going through the
// guard ends in the default handling here instead of unwinding through Qt's frames.
class GuardedApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (...) {
            Application->HandleException(std::current_exception());
            return false;
        }
    }
};

// Qt keeps references to argc and argv for the life of the application. The program reads no
// command line, so Qt is given the program's name alone.
int g_argc = 1;
char g_programName[] = "sklad";
char* g_argv[] = {g_programName, nullptr};

// A session that ends (logout, shutdown, kill) sends SIGTERM or SIGHUP. The Firebird client
// catches those itself and shuts its engine down under our open attachments, which leaves a
// window that cannot reach the store, or spins. So once the store is open we take the signals
// back and end the run as if the window had been closed: the transaction rolls back, nothing
// pending is written, and the process exits normally.
int g_signalPipe[2] = {-1, -1};

extern "C" void OnTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}

void EndRunOnTerminationSignals(QObject* context)
{
    if (g_signalPipe[0] < 0) {
        if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
            return;
        }
    }
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [] {
        char buffer[16];
        while (::read(g_signalPipe[0], buffer, sizeof buffer) > 0) {
        }
        QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        ::sigaction(sig, &action, nullptr);
    }
}

TApplication g_application;

} // namespace

TApplication* const Application = &g_application;

void RunGuarded(const std::function<void()>& f)
{
    try {
        f();
    } catch (...) {
        Application->HandleException(std::current_exception());
    }
}

// The data layer tells of its long work through the busy indicator from the start.
TApplication::TApplication()
{
    progress::SetHandler(&m_busy);
}

TApplication::~TApplication()
{
    DestroyForms();
    progress::SetHandler(nullptr);
}

void TApplication::Initialize()
{
    if (!QCoreApplication::instance()) {
        m_qapp = std::make_unique<GuardedApplication>(g_argc, g_argv);
    }
    fonts::InstallFontSubstitutes();
    InstallQtTranslations();
    if (QFile::exists(QStringLiteral(":/MAINICON"))) {
        QApplication::setWindowIcon(QIcon(QStringLiteral(":/MAINICON")));
    }
}

void TApplication::AddForm(std::unique_ptr<TForm> form)
{
    m_forms.push_back(std::move(form));
}

void TApplication::Run()
{
    if (TForm* main = MainForm()) {
        QApplication::setQuitOnLastWindowClosed(true);
        EndRunOnTerminationSignals(main);
        main->Show();
        // For whoever starts the program and must know when it runs (the tests): a line once
        // the loop has started, the window is shown and the session's signals end the run.
        if (std::getenv("SKLAD_REPORT_READY")) {
            QTimer::singleShot(0, main, [] {
                std::fputs("sklad: ready\n", stderr);
                std::fflush(stderr);
            });
        }
        QApplication::exec();
    }
    // The end of the run: the windows and their components go now, and the Qt application we
    // made after them, while the libraries they use are all still in place (not at static
    // destruction, whose order across libraries is not ours to choose).
    DestroyForms();
    m_qapp.reset();
}

void TApplication::ReportStartupFailure(std::exception_ptr failure)
{
    // The user gets the cause and the way out; stderr and the log get the engine's own words too.
    const QString text = TextOf(failure);
    Log::Write(QStringLiteral("Запуск не удался"),
               QStringList{failure::Told(failure, false)} + failure::Details(failure, true));
    QString report = QStringLiteral("sklad: ") + text + u'\n';
    for (const QString& line : failure::Details(failure, false)) {
        report += QStringLiteral("  ") + line + u'\n';
    }
    std::fputs(QString::fromStdString(secrets::Scrubbed(report.toStdString())).toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
    if (HasDisplay()) {
        try {
            MessageDlg(text, TMsgDlgType::mtError, {TMsgDlgBtn::mbOK}, 0);
        } catch (...) {
            // stderr has it already
        }
    }
    DestroyForms();
    m_qapp.reset();
}

void TApplication::DestroyForms()
{
    // The data layer's client library is still loaded here; it may not be at static destruction.
    while (!m_forms.empty()) {
        m_forms.pop_back();
    }
}

QString TApplication::TextOf(std::exception_ptr failure)
{
    return failure::ForUser(failure);
}

void TApplication::HandleException(std::exception_ptr failure)
{
    const QString text = TextOf(failure);
    Log::Write(QStringLiteral("Ошибка"), QStringList{failure::Told(failure, false)} + failure::Details(failure, true));
    try {
        MessageDlg(text, TMsgDlgType::mtError, {TMsgDlgBtn::mbOK}, 0);
    } catch (...) {
        // Nothing is left to tell the user with; the loop must go on.
    }
}

bool TApplication::HasDisplay()
{
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) {
        return false;
    }
    return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
}
