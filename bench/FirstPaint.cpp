/*
 * Catches the first paint of a widget through Qt event filters and stamps it with the monotonic
 * clock. FirstPaint serves a child process: it prints the moment and closes the window.
 * FirstRowsPaint serves a caller in the same process: it stores the moment and wakes Await, which
 * runs an event loop meanwhile. Neither filter swallows the event, so painting goes on as usual.
 */
#include "bench/FirstPaint.h"

#include "bench/ChildLink.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <time.h>

#include <cstdio>
#include <set>
#include <string>
#include <tuple>

namespace bench {

long long MonotonicNanoseconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

FirstPaint::FirstPaint(QWidget* window, QAbstractItemView* rows) : m_window(window), m_rows(rows)
{
    // An item view paints on its viewport, so paint events for the rows arrive there and not at
    // the view itself.
    if (rows) {
        rows->viewport()->installEventFilter(this);
    } else {
        window->installEventFilter(this);
    }
}

bool FirstPaint::eventFilter(QObject* watched, QEvent* e)
{
    const bool painted = m_rows ? watched == m_rows->viewport() && m_rows->model() && m_rows->model()->rowCount() > 0
                                : watched == m_window;
    if (painted && e->type() == QEvent::Paint && !m_seen) {
        m_seen = true;
        std::printf("paint_ns %lld%s\n", MonotonicNanoseconds(), TripsSoFar().c_str());
        std::fflush(stdout);
        // Queued, because the filter runs before the widget has handled this paint event; closing
        // waits until the loop is back.
        QTimer::singleShot(0, m_window, [w = m_window] { w->close(); });
    }
    return false;
}

bool ShowExposed(QWidget* window)
{
    window->show();
    QElapsedTimer clock;
    clock.start();
    while (!window->windowHandle() || !window->windowHandle()->isExposed()) {
        if (clock.elapsed() > 10000) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    // the paint of the exposed window, empty
    QCoreApplication::processEvents();
    return true;
}

void ReportRows(const char* who, int painted, int read)
{
    static std::set<std::tuple<std::string, int, int>> told;
    if (told.emplace(who, painted, read).second) {
        std::printf("first_screen: %s painted first with %d rows, had read %d when its open returned\n", who, painted,
                    read);
        std::fflush(stdout);
    }
}

FirstRowsPaint::FirstRowsPaint(QAbstractItemView* view) : m_view(view)
{
    view->viewport()->installEventFilter(this);
}

FirstRowsPaint::~FirstRowsPaint()
{
    m_view->viewport()->removeEventFilter(this);
}

bool FirstRowsPaint::Await()
{
    // The paint may have come already, inside an open that paints early; 0 means not yet.
    if (m_paintNs == 0) {
        QEventLoop loop;
        m_loop = &loop;
        // With the loop as its context the timer dies with it, so a timeout left over after an
        // early paint hits nothing.
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
        m_loop = nullptr;
    }
    return m_paintNs != 0;
}

bool FirstRowsPaint::eventFilter(QObject* watched, QEvent* e)
{
    if (m_paintNs == 0 && e->type() == QEvent::Paint && watched == m_view->viewport() && m_view->model() &&
        m_view->model()->rowCount() > 0) {
        m_paintNs = MonotonicNanoseconds();
        m_rows = m_view->model()->rowCount();
        if (m_loop) {
            m_loop->quit();
        }
    }
    return false;
}

} // namespace bench
