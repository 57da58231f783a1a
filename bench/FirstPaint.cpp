#include "bench/FirstPaint.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <time.h>

#include <cstdio>

namespace bench {

long long MonotonicNanoseconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

FirstPaint::FirstPaint(QWidget* window) : m_window(window)
{
    window->installEventFilter(this);
}

bool FirstPaint::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == m_window && e->type() == QEvent::Paint && !m_seen) {
        m_seen = true;
        std::printf("paint_ns %lld\n", MonotonicNanoseconds());
        std::fflush(stdout);
        QTimer::singleShot(0, m_window, [w = m_window] { w->close(); });
    }
    return false;
}

} // namespace bench
