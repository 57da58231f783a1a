#pragma once

#include <QApplication>

// The Qt application the program makes: the guard of Qt's own dispatch of events (see Guard.h).
// A failure that some Qt-called code let out without going through another guard ends in the
// application object's default handling here instead of unwinding through Qt's frames.
class GuardedApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override;
};
