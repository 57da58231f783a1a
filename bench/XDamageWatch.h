#pragma once

#include <memory>

namespace bench {

// When the first pixels reach an area of a window on the X server: an XDamage watch of the window
// (DISPLAY's server), on a connection of its own, told of every rectangle the server draws into
// it. The watch is made before the window is first drawn; damage that does not meet the area
// does not count, nor damage the server had drawn before Arm().
class XDamageWatch {
public:
    // window: the X window id; the area in the window's coordinates.
    XDamageWatch(unsigned long window, int x, int y, int width, int height, bool armed = true);
    ~XDamageWatch();
    XDamageWatch(const XDamageWatch&) = delete;
    XDamageWatch& operator=(const XDamageWatch&) = delete;

    // The connection's socket, for a notifier of an event loop.
    int Fd() const;
    // From now on damage counts: what the server reported until now (it has answered a round
    // trip of this connection) is dropped.
    void Arm();
    // Reads the events that have come; true once damage to the area came while armed, its moment
    // on the monotonic clock in DamageNs().
    bool Take();
    // Waits for that damage (for a client without an event loop); false after 10 s.
    bool Await();
    long long DamageNs() const { return m_ns; }

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    bool m_armed;
    long long m_ns = 0;
};

} // namespace bench
