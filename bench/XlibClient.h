#pragma once

namespace bench {

// The raw contender of startup_x: a client with no toolkit at all. It attaches raw, reads what the
// program reads at start (the first 1000 deliveries, the goods), opens a plain Xlib window of the
// main window's size and draws a screenful of the deliveries as lines of text; it prints
// "paint_ns <clock> read_ns <clock>": when the server reported the first pixels of those lines
// (XDamageWatch), and when its reading was done.
int RunXlibStartupChild();

} // namespace bench
