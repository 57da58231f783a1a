#pragma once

#include <memory>

class QSocketNotifier;

// How the process ends when its run cannot end as usual, by the user closing the window:
// - a termination signal (SIGTERM, SIGHUP, SIGINT: a session that ends) ends the run as closing
//   the window would: every event loop returns, long work stops at its next step, nothing pending
//   is written, and the process exits normally;
// - a display that goes away under the window, memory that runs out (or a failure to allocate that
//   reaches std::terminate), and a commit given up because the run was asked to end end it at
//   once: every connection rolled back (LiveConnections), one line on stderr, status 1, and no
//   destructor or exit handler after it;
// - with no display to show the window on, the process ends before anything is made.
// The application object holds one and starts each part of it as the run gets there.
class ProcessEnd {
public:
    ProcessEnd();
    ~ProcessEnd();
    ProcessEnd(const ProcessEnd&) = delete;
    ProcessEnd& operator=(const ProcessEnd&) = delete;

    // With no display to show a window on (and X the platform Qt would pick), one line on stderr
    // and status 1, before any store, setting or log is touched.
    static void EndIfNoDisplay();

    // From the start of the run: memory held back for the orderly end of want of it, and a
    // failure to allocate that reaches std::terminate ended in order too.
    static void Prepare();

    // Takes the termination signals, and again once the store is open: the Firebird client takes
    // them at its first attachment. A signal makes every event loop return, a box's as well as
    // the main one, and one begun later returns at once. Needs the Qt application.
    void WatchSignals();
    void StopWatchingSignals();

    // The window is shown and its loop runs: a display lost from now on ends the run at once.
    static void RunStarts();
    static void RunEnded();

    // A termination signal came: the run is ending as if its window had been closed. Long work
    // stops at its next step.
    static bool Requested();

    // The run was asked to end while a commit it cannot give up waits for a server that does not
    // answer: the commit is given up all the same, and the run ends at once as a lost display
    // ends it, the log telling that the server may have saved the changes.
    [[noreturn]] static void WhileCommitting();

    // The run cannot go on for want of memory: a line on stderr, every active transaction rolled
    // back, status 1. Nothing is shown and no destructor runs.
    [[noreturn]] static void ForLackOfMemory() noexcept;

private:
    std::unique_ptr<QSocketNotifier> m_signals;
};
