#pragma once

#include <QObject>

#include <memory>

class QAbstractItemView;
class QSocketNotifier;
class QWidget;

namespace bench {

class XDamageWatch;

// Set in a start-up child's environment on a real X server: it times the first pixels of rows
// (FirstPixels) instead of a first paint event.
inline constexpr const char* kFirstPixels = "SKLAD_BENCH_FIRST_PIXELS";

// Watches a window on a real X server for the first pixels of a grid: the first damage the server
// reports inside the grid's viewport (XDamageWatch) after the grid began a paint of it (with
// needRows: a paint while it held rows, so that an empty grid drawn before does not count, nor
// a background the server filled in). Prints "paint_ns <clock>" (and " trips N" over a slow link), then
// closes the window. Made before the window is first shown (it creates the native window).
class FirstPixels : public QObject {
public:
    FirstPixels(QWidget* window, QAbstractItemView* grid, bool needRows);
    ~FirstPixels() override;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void Check();

    QWidget* m_window;
    QAbstractItemView* m_grid;
    bool m_needRows;
    std::unique_ptr<XDamageWatch> m_watch;
    QSocketNotifier* m_notifier = nullptr;
    bool m_done = false;
};

} // namespace bench
