/*
 * Measures how soon a plain Xlib program can show database rows. It reads through a raw session
 * first, then opens and maps a window, waits until it is exposed, and only then arms the damage
 * watch and draws. Two X connections are at work: one draws, the other, inside the watch, reports
 * when the pixels arrive. Both times are printed on one line for the parent process.
 */
#include "bench/XlibClient.h"

// before Xlib, whose macros (Bool, Status) Qt's headers must not meet
#include "bench/Contender.h"
#include "bench/FirstPaint.h"
#include "bench/OursContender.h"
#include "bench/RawSession.h"
#include "bench/XDamageWatch.h"

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace bench {

int RunXlibStartupChild()
{
    PrepareEngine();
    const char* drive = std::getenv("SKLAD_DRIVE_C");
    StoreLocation where;
    where.path = std::filesystem::absolute(std::string(drive ? drive : ".") + "/dbase1/VARNOSTEL.GDB").string();
    RawSession s(where);
    RecordSet deliveries;
    s.Fetch(kDeliveriesSelect, deliveries, 1000);
    RecordSet goods;
    s.Fetch("select * from TOVARY", goods);
    // Taken before the display is opened, so it covers the engine's start, the attach and both
    // reads, but nothing of X.
    const long long read = MonotonicNanoseconds();

    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        throw std::runtime_error("xlib client: no X server");
    }
    const int screen = DefaultScreen(display);
    const Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 534, 624, 0,
                                              BlackPixel(display, screen), WhitePixel(display, screen));
    // Selected before mapping, or the first Expose could be missed and the loop below would wait
    // on.
    XSelectInput(display, window, ExposureMask);
    // the window exists on the server before the watch's own connection names it
    XSync(display, False);
    const int top = 8, lineHeight = 16, lines = 12;
    // Created unarmed, so damage from mapping does not count.
    std::optional<XDamageWatch> watch(std::in_place, window, 8, top, 505, lineHeight * lines, false);
    XMapWindow(display, window);
    XEvent e;
    do {
        XNextEvent(display, &e);
    } while (e.type != Expose);
    // the background the server filled in on mapping is not rows
    watch->Arm();
    const GC gc = DefaultGC(display, screen);
    // Stops at the shorter of 12 lines and the rows read. With no rows nothing is drawn, and Await
    // ends in the error below.
    for (int i = 0; i < lines && static_cast<size_t>(i) < deliveries.Count(); ++i) {
        std::string line;
        for (int c = 0; c < static_cast<int>(deliveries.columns.size()); ++c) {
            line += std::to_string(deliveries.Integer(static_cast<size_t>(i), c)) + "  ";
        }
        // The y is the text's baseline: 20 for the first line and 196 for the twelfth, inside the
        // watched 8 to 200.
        XDrawString(display, window, gc, 12, top + lineHeight * (i + 1) - 4, line.c_str(),
                    static_cast<int>(line.size()));
    }
    // Await reads only the watch's connection, so the drawing requests buffered on this one must
    // be sent first.
    XFlush(display);
    if (!watch->Await()) {
        throw std::runtime_error("xlib client: the server reported no pixels of the rows");
    }
    std::printf("paint_ns %lld read_ns %lld\n", watch->DamageNs(), read);
    std::fflush(stdout);
    // the watch goes before the window it watches
    watch.reset();
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    return 0;
}

} // namespace bench
