/*
 * Arms a damage watch when the grid begins its first qualifying paint, then waits for the X
 * server's report through a socket notifier in the Qt event loop. The event filter and Check thus
 * take turns: paint first, damage later, then one printed line and the window's close.
 */
#include "bench/FirstPixels.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <cstdio>

#include "bench/ChildLink.h"
#include "bench/XDamageWatch.h"

namespace bench {

FirstPixels::FirstPixels(QWidget* window, QAbstractItemView* grid, bool needRows)
    : m_window(window), m_grid(grid), m_needRows(needRows)
{
    QWidget* area = grid->viewport();
    const QPoint at = area->mapTo(window, QPoint(0, 0));
    m_watch = std::make_unique<XDamageWatch>(static_cast<unsigned long>(window->winId()), at.x(), at.y(), area->width(),
                                             area->height(), false);
    m_notifier = new QSocketNotifier(m_watch->Fd(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { Check(); });
    area->installEventFilter(this);
}

FirstPixels::~FirstPixels() = default;

bool FirstPixels::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == m_grid->viewport() && e->type() == QEvent::Paint &&
        (!m_needRows || (m_grid->model() && m_grid->model()->rowCount() > 0))) {
        // One arming is enough: a later paint must not start the watch again.
        m_grid->viewport()->removeEventFilter(this);
        // what the server drew before this paint is not the grid's
        m_watch->Arm();
    }
    return false;
}

void FirstPixels::Check()
{
    // The socket can wake this when Take has nothing to give, or again after the first report.
    if (m_done || !m_watch->Take()) {
        return;
    }
    m_done = true;
    std::printf("paint_ns %lld%s\n", m_watch->DamageNs(), TripsSoFar().c_str());
    std::fflush(stdout);
    QTimer::singleShot(0, m_window, [w = m_window] { w->close(); });
}

} // namespace bench
