#pragma once

#include <QObject>

class QWidget;

namespace bench {

// The monotonic clock in nanoseconds: the same clock in every process of the machine, so a child
// can report a moment that its parent measured from.
long long MonotonicNanoseconds();

// Watches one window: at its first paint event prints "paint_ns <clock>" on stdout, then closes
// the window, which ends the event loop of a start-up child.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    QWidget* m_window;
    bool m_seen = false;
};

} // namespace bench
