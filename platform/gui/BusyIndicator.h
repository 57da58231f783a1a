#pragma once

#include <QElapsedTimer>
#include <QPointer>

#include <cstddef>

#include "platform/core/Progress.h"

class BusyBox;

// What the user sees while the data layer works: a wait cursor from the beginning of every
// open, fetch and post to its end, and, once the work has run for half a second, a modal box
// with the count done. Reading to the last row can be stopped from the box (the rows read so far
// stay); a post cannot, it only shows how far it is, and stops only when the program is ending.
// Everything stays on the GUI thread: the box is kept alive by letting events through at the
// work's steps, a few times a second, and while a call to a server is awaited (only the wait
// itself runs beside, see fb/ServerCall.h). A call the server leaves unanswered for a few seconds
// turns the box into one that says so and offers to stop waiting, which cancels the call: the
// work then fails as any failure of the server does.
class BusyIndicator : public progress::Handler {
public:
    BusyIndicator() = default;
    ~BusyIndicator() override;
    BusyIndicator(const BusyIndicator&) = delete;
    BusyIndicator& operator=(const BusyIndicator&) = delete;

    void Begin(progress::Work work, std::size_t total) override;
    bool Step(std::size_t done) override;
    void End() override;
    bool Ending() const override;
    bool WaitsForServer() const override { return true; }
    void Wait(progress::PendingCall& call) override;

    // How long work runs before its box is shown, and how often the box is brought up to date.
    static constexpr int kShowAfterMs = 500;
    static constexpr int kUpdateEveryMs = 50;
    // How long a call to the server may go unanswered before the box says so and, but for a
    // commit, offers to stop waiting.
    static constexpr int kNoAnswerMs = 4000;
    // How long a commit may still answer once the run is asked to end, before it is given up: the
    // end, with the call's own give-up after it, stays within about two seconds.
    static constexpr int kCommitGraceOnEndMs = 500;

private:
    bool StepBox(std::size_t done);
    void ShowBox();
    void CloseBox();
    void ShowNoAnswer(const progress::PendingCall& call);
    void EndNoAnswer();

    int m_depth = 0;
    progress::Work m_work = progress::Work::Open;
    std::size_t m_total = 0;
    QElapsedTimer m_clock;
    qint64 m_lastUpdate = 0;
    std::size_t m_done = 0;
    bool m_noAnswer = false;
    QPointer<BusyBox> m_box;
};
