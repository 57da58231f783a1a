#include "platform/gui/ProcessEnd.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QThread>
#include <QtGui/qguiapplication_platform.h>

#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include <xcb/xcb.h>

#include <fcntl.h>
#include <unistd.h>

#include "platform/core/Memory.h"
#include "platform/core/Progress.h"
#include "platform/db/connection/LiveConnections.h"
#include "platform/db/dataset/TIBCustomDataSet.h"

// last: Xlib's macros are not to reach the headers above
#include <X11/Xlib.h>

namespace {

// A session that ends (logout, shutdown, kill) sends SIGTERM, SIGHUP or SIGINT. The Firebird
// client catches those itself and shuts its engine down under our open attachments, which leaves
// a window that cannot reach the store, or spins. So we take the signals (again, once the store
// is open: the client takes them at its first attachment) and end the run as if the window had
// been closed: whatever box waits is left, long work stops at its next step (a post is undone as
// a whole), the transaction rolls back, nothing pending is written, and the process exits
// normally: 0 for a run, 1 when the start-up had failed.
int g_signalPipe[2] = {-1, -1};
volatile std::sig_atomic_t g_endRequested = 0;

extern "C" void OnTerminationSignal(int)
{
    g_endRequested = 1;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}

void TakeTerminationSignals()
{
    struct sigaction action = {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        ::sigaction(sig, &action, nullptr);
    }
}

// The display can go away under a running window (the X server ends, a remote display breaks).
// Qt's X platform then calls exit(), and the exit handlers of the libraries, the Firebird
// client's among them, would run under our open attachments and crash. The run's own exit
// handler, registered once the store is open and so run before the libraries' own, ends it
// instead: the connections roll back and detach, one line says why, and the process leaves with
// status 1 before those handlers run. Xlib's report of a broken display is taken the same way.
std::atomic<bool> g_running{false};
xcb_connection_t* g_display = nullptr;
QtMessageHandler g_qtMessages = nullptr;

bool DisplayLost()
{
    return g_display && xcb_connection_has_error(g_display) != 0;
}

// Once the display is gone, Qt's own words on it are left out: the run's end says it once.
void OnQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (DisplayLost()) {
        return;
    }
    if (g_qtMessages) {
        g_qtMessages(type, context, text);
    }
}

// The end of a run that can show nothing more: a call to a server that does not answer is given
// up at once, as the user's stop gives it up, with no box and no event let through.
class EndingNow : public progress::Handler {
public:
    void Begin(progress::Work, std::size_t) override {}
    bool Step(std::size_t) override { return false; }
    void End() override {}
    bool Ending() const override { return true; }
    bool WaitsForServer() const override { return true; }
    void Wait(progress::PendingCall& call) override
    {
        while (!call.WaitFor(20)) {
            call.Stop();
        }
    }
};

// How long the end waits for a call to a server it gave up to come back before it goes without
// closing the connections: the server drops them, and what they held, when it runs again.
constexpr int kAbandonedCallMs = 1000;

// Ends the run at once: the connections roll back and detach (only from the GUI thread, which
// alone works with them), one line on stderr, status 1, and no exit handler runs after it.
[[noreturn]] void EndRunNow(bool commitGivenUp = false)
{
    g_running = false;
    const bool lost = DisplayLost();
    QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread()) {
        TIBCustomDataSet::LogDroppedEverywhere(
            commitGivenUp ? QStringLiteral("работа прервана сигналом завершения во время подтверждения записи: "
                                           "сервер мог сохранить эти изменения")
                : lost    ? QStringLiteral("потеряна связь с дисплеем")
                          : QStringLiteral("работа прервана"),
            true);
        static EndingNow ending;
        progress::SetHandler(&ending);
        LiveConnections::CloseAll(kAbandonedCallMs);
    }
    std::fputs(commitGivenUp ? "sklad: работа прервана во время подтверждения записи; сервер мог сохранить изменения, "
                               "они перечислены в журнале\n"
                   : lost    ? "sklad: потеряна связь с дисплеем; работа завершена, несохранённые изменения не записаны\n"
                          : "sklad: работа прервана; несохранённые изменения не записаны\n",
               stderr);
    std::fflush(stderr);
    ::_exit(1);
}

extern "C" void EndRunOnExit()
{
    if (g_running) {
        EndRunNow();
    }
    // not during a run: the ordinary end of the program
}

// Xlib's own report of a broken display would print its lines and exit; during a run the run
// ends instead, and says it once.
XIOErrorHandler g_xlibIOError = nullptr;

extern "C" int OnXlibIOError(Display* display)
{
    if (g_running) {
        EndRunNow();
    }
    return g_xlibIOError ? g_xlibIOError(display) : 0;
}

void WatchDisplay()
{
    if (auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>()) {
        g_display = x11->connection();
        if (x11->display()) {
            XIOErrorHandler previous = XSetIOErrorHandler(OnXlibIOError);
            if (previous != OnXlibIOError) {
                g_xlibIOError = previous;
            }
        }
    }
    static const bool registered = [] {
        g_qtMessages = qInstallMessageHandler(OnQtMessage);
        return std::atexit(EndRunOnExit) == 0;
    }();
    (void)registered;
}

// Without a display to show the window on, Qt's X platform ends the process with its own
// abort and a text that blames the installation. We look first, before anything is made: the
// platform Qt would pick is ours to check only when it is X (asked for, or Qt's default with no
// Wayland session given); any other platform asked for is left to Qt.
bool DisplayMissing()
{
    const QByteArray asked = qgetenv("QT_QPA_PLATFORM");
    if (!asked.isEmpty() && !asked.startsWith("xcb")) {
        return false;
    }
    if (asked.isEmpty() && !qgetenv("WAYLAND_DISPLAY").isEmpty()) {
        return false;
    }
    if (qgetenv("DISPLAY").isEmpty()) {
        return true;
    }
    // A display named but not there (its server ended, a forwarded one that went) is as missing.
    xcb_connection_t* probe = xcb_connect(nullptr, nullptr);
    const bool refused = xcb_connection_has_error(probe) != 0;
    xcb_disconnect(probe);
    return refused;
}

// Held from the start for the orderly end: room for the rollback and the last line.
constexpr std::size_t kEndReserve = std::size_t{8} << 20;

std::terminate_handler g_previousTerminate = nullptr;

// A failure to allocate that ends in std::terminate (let out of a destructor or another noexcept
// function) ends the run as any other that leaves things half done; the rest go on as before.
[[noreturn]] void OnTerminate()
{
    if (const std::exception_ptr failure = std::current_exception()) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::bad_alloc&) {
            ProcessEnd::ForLackOfMemory();
        } catch (...) {
        }
    }
    if (g_previousTerminate) {
        g_previousTerminate();
    }
    std::abort();
}

} // namespace

ProcessEnd::ProcessEnd() = default;

ProcessEnd::~ProcessEnd() = default;

void ProcessEnd::EndIfNoDisplay()
{
    if (DisplayMissing()) {
        // One line and status 1, as a failed start-up ends: no store, settings or log touched.
        std::fputs("sklad: не найден дисплей, окно программы показать негде; "
                   "запустите программу в графическом сеансе (задайте DISPLAY)\n",
                   stderr);
        std::fflush(stderr);
        std::exit(1);
    }
}

void ProcessEnd::Prepare()
{
    memory::HoldReserve(kEndReserve);
    if (!g_previousTerminate) {
        g_previousTerminate = std::set_terminate(OnTerminate);
    }
}

void ProcessEnd::WatchSignals()
{
    if (!m_signals) {
        if (g_signalPipe[0] < 0 && ::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
            return;
        }
        m_signals = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
        QObject::connect(m_signals.get(), &QSocketNotifier::activated, [] {
            char buffer[16];
            while (::read(g_signalPipe[0], buffer, sizeof buffer) > 0) {}
            // Every event loop ends, a box's as well as the main one, and one begun later
            // returns at once: the run goes on to its end.
            QCoreApplication::exit(0);
        });
    }
    TakeTerminationSignals();
}

void ProcessEnd::StopWatchingSignals()
{
    m_signals.reset();
}

void ProcessEnd::RunStarts()
{
    WatchDisplay();
    g_running = true;
}

void ProcessEnd::RunEnded()
{
    g_running = false;
}

bool ProcessEnd::Requested()
{
    return g_endRequested != 0;
}

void ProcessEnd::WhileCommitting()
{
    EndRunNow(true);
}

void ProcessEnd::ForLackOfMemory() noexcept
{
    // The reserve gives room back first: the rollback needs some.
    memory::ReleaseReserve();
    static const char kLine[] =
        "sklad: недостаточно памяти, работа прервана; несохранённые изменения не записаны на сервер\n";
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, kLine, sizeof kLine - 1);
    LiveConnections::RollBackAll(kAbandonedCallMs);
    ::_exit(1);
}
