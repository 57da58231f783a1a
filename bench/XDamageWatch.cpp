/*
 * Records when damage first touches a given area of an X window, using a separate display
 * connection. The constructor registers the watch, Arm discards earlier reports, and Take drains
 * pending events until one hits the area. Await alternates Take with a wait on the socket.
 */
#include "bench/XDamageWatch.h"

// before Xlib, whose macros (Bool, Status) Qt's headers must not meet
#include "bench/FirstPaint.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>

#include <stdexcept>

namespace bench {

struct XDamageWatch::Impl {
    Display* display = nullptr;
    Damage damage = 0;
    int eventBase = 0;
    int x = 0, y = 0, width = 0, height = 0;
};

XDamageWatch::XDamageWatch(unsigned long window, int x, int y, int width, int height, bool armed)
    : d(std::make_unique<Impl>()), m_armed(armed)
{
    d->display = XOpenDisplay(nullptr);
    int errorBase = 0;
    if (!d->display || !XDamageQueryExtension(d->display, &d->eventBase, &errorBase)) {
        if (d->display) {
            XCloseDisplay(d->display);
        }
        throw std::runtime_error("XDamageWatch: no X server with the DAMAGE extension");
    }
    d->x = x, d->y = y, d->width = width, d->height = height;
    d->damage = XDamageCreate(d->display, window, XDamageReportRawRectangles);
    // The server has handled the request before the constructor returns, so drawing that another
    // connection asks for afterwards is seen.
    XSync(d->display, False);
}

XDamageWatch::~XDamageWatch()
{
    XDamageDestroy(d->display, d->damage);
    XCloseDisplay(d->display);
}

int XDamageWatch::Fd() const
{
    return ConnectionNumber(d->display);
}

void XDamageWatch::Arm()
{
    // True discards the events already queued, including those this round trip brings in.
    XSync(d->display, True);
    m_armed = true;
    m_ns = 0;
}

bool XDamageWatch::Take()
{
    while (m_ns == 0 && XPending(d->display) > 0) {
        XEvent e;
        XNextEvent(d->display, &e);
        if (e.type != d->eventBase + XDamageNotify) {
            continue;
        }
        const auto& n = reinterpret_cast<const XDamageNotifyEvent&>(e);
        // Edges that only touch do not meet: with x 8 and width 505, a rectangle starting at 513
        // is outside.
        const bool meets = n.area.x < d->x + d->width && n.area.x + n.area.width > d->x &&
            n.area.y < d->y + d->height && n.area.y + n.area.height > d->y;
        if (meets && m_armed) {
            // This is the moment the event is read here, so a late call to Take gives a later
            // time.
            m_ns = MonotonicNanoseconds();
        }
    }
    return m_ns != 0;
}

bool XDamageWatch::Await()
{
    // Take runs before poll because Xlib may already hold events in its own queue, which the
    // socket would not show.
    while (!Take()) {
        pollfd p{Fd(), POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) {
            return false;
        }
    }
    return true;
}

} // namespace bench
