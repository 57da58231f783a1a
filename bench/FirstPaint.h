#pragma once

#include <QObject>

class QAbstractItemView;
class QEventLoop;
class QWidget;

namespace bench {

// The monotonic clock in nanoseconds: the same clock in every process of the machine, so a child
// can report a moment that its parent measured from.
long long MonotonicNanoseconds();

// Watches one window: at its first paint event, or with `rows` at the first paint of that grid's
// viewport while it holds rows, prints "paint_ns <clock>" on stdout (and " trips N" over a slow
// link, ChildLink.h), then closes the window, which ends the event loop of a start-up child.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(QWidget* window, QAbstractItemView* rows = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    QWidget* m_window;
    QAbstractItemView* m_rows;
    bool m_seen = false;
};

// Shows the window and lets it be put on the screen and painted (empty) before anything is timed;
// false when the screen has not taken it within 10 s.
bool ShowExposed(QWidget* window);

// Prints, once for each different pair, how many rows a contender's grid showed at its first
// paint and how many it had read when its open returned.
void ReportRows(const char* who, int painted, int read);

// Watches a table view for its first paint that shows rows: the first paint event of its
// viewport while its model holds rows, wherever it comes from (painted by the view itself from
// the event loop, or inside an open that paints early). Takes the monotonic clock and the model's
// row count at that moment.
class FirstRowsPaint : public QObject {
public:
    explicit FirstRowsPaint(QAbstractItemView* view);
    ~FirstRowsPaint() override;

    // Runs the event loop until that paint has come; false when it has not within 10 s.
    bool Await();
    long long PaintNs() const { return m_paintNs; }
    int RowsAtPaint() const { return m_rows; }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    QAbstractItemView* m_view;
    QEventLoop* m_loop = nullptr;
    long long m_paintNs = 0;
    int m_rows = 0;
};

} // namespace bench
