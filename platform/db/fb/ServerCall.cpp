#include "platform/db/fb/ServerCall.h"

#include "platform/core/Errors.h"
#include "platform/core/Progress.h"
#include "platform/db/fb/Status.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

namespace fb {

namespace {

using Clock = std::chrono::steady_clock;

// How long either side spins before it sleeps: most calls to a server on the same network come
// back within this, and a hand-over that sleeps costs two wake-ups.
constexpr auto kSpin = std::chrono::microseconds(50);
// How long a call may take before the handler is given the wait.
constexpr auto kQuiet = std::chrono::milliseconds(100);
// How long a server asked to cancel has to take it before the connection is closed.
constexpr auto kAbortAfter = std::chrono::seconds(1);

// The waiting thread: takes one call at a time and runs it. Made on first use and never ended:
// it sleeps while there is nothing to run.
class Courier {
public:
    static Courier& Get()
    {
        static Courier* courier = new Courier; // never destroyed: its thread may outlive main
        return *courier;
    }

    void Hand(void (*call)(void*), void* context)
    {
        m_call = call;
        m_context = context;
        m_failure = nullptr;
        m_posted.fetch_add(1);
        // A sleeping side is woken under the lock, so that the wake-up cannot fall between its
        // last look and its sleep; a side that spins sees the counter change by itself.
        if (m_workerSleeps.load()) {
            { std::lock_guard lock(m_mutex); }
            m_wake.notify_one();
        }
    }

    // Whether the call handed last has come back, waiting at most for.
    bool WaitFor(Clock::duration wait)
    {
        const auto until = Clock::now() + wait;
        const auto spinUntil = Clock::now() + std::min<Clock::duration>(wait, kSpin);
        while (!Back()) {
            if (Clock::now() >= spinUntil) {
                std::unique_lock lock(m_mutex);
                m_callerSleeps.store(true);
                const bool back = m_doneCv.wait_until(lock, until, [this] { return Back(); });
                m_callerSleeps.store(false);
                return back;
            }
        }
        return true;
    }

    std::exception_ptr Failure() { return std::exchange(m_failure, nullptr); }

    // The courier whose thread this is, or nullptr on any other thread.
    static Courier* Running() { return t_running; }

    // Only the waiting thread counts, so that a count costs it a plain store.
    void Answered() { m_answers.store(m_answers.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }
    unsigned long Answers() const { return m_answers.load(std::memory_order_relaxed); }

private:
    Courier() { std::thread([this] { Run(); }).detach(); }

    bool Back() const { return m_done.load() == m_posted.load(); }

    void Run()
    {
        t_running = this;
        unsigned long seen = 0;
        for (;;) {
            const auto spinUntil = Clock::now() + kSpin;
            while (m_posted.load() == seen && Clock::now() < spinUntil) {
            }
            if (m_posted.load() == seen) {
                std::unique_lock lock(m_mutex);
                m_workerSleeps.store(true);
                m_wake.wait(lock, [&] { return m_posted.load() != seen; });
                m_workerSleeps.store(false);
            }
            seen = m_posted.load();
            try {
                m_call(m_context);
            } catch (...) {
                m_failure = std::current_exception();
            }
            m_done.store(seen);
            if (m_callerSleeps.load()) {
                { std::lock_guard lock(m_mutex); }
                m_doneCv.notify_all();
            }
        }
    }

    // The counters and flags are sequentially consistent: each side writes its counter and then
    // reads the other's flag, or sets its flag and then reads the other's counter, so that one of
    // the two always sees the other.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_doneCv;
    std::atomic<unsigned long> m_posted{0};
    std::atomic<unsigned long> m_done{0};
    std::atomic<bool> m_workerSleeps{false};
    std::atomic<bool> m_callerSleeps{false};
    // Written by the caller before the counter moves, read by the worker after it saw it move.
    void (*m_call)(void*) = nullptr;
    void* m_context = nullptr;
    // Written by the worker before it counts the call done, read by the caller after.
    std::exception_ptr m_failure;
    // How many answers the calls handed over told of (Answered).
    std::atomic<unsigned long> m_answers{0};
    static thread_local Courier* t_running;
};

thread_local Courier* Courier::t_running = nullptr;

// The attachment whose connection a stop closed last (TakeClosedByStop).
Firebird::IAttachment* g_closedByStop = nullptr;

// The call under way, as the handler's Wait sees it.
class Pending : public progress::PendingCall {
public:
    Pending(Courier& courier, Firebird::IAttachment* att, bool canStop, Clock::time_point began,
            unsigned long answers)
        : m_courier(courier), m_att(att), m_canStop(canStop), m_answers(answers), m_quietSince(began)
    {
    }

    bool WaitFor(int ms) override
    {
        if (m_stopped && !m_aborted && (progress::Ending() || Clock::now() - m_stoppedAt >= kAbortAfter)) {
            // The server did not take the cancel: it does not read. Closing the client's side
            // of the connection makes the call fail; the server drops the attachment, and with it
            // everything the transaction held, when it runs again.
            m_aborted = true;
            Cancel(fb_cancel_abort);
        }
        return m_courier.WaitFor(std::chrono::milliseconds(ms));
    }

    // Since the server last answered: a chunk of rows that keeps coming is no server that does
    // not answer, however long the whole chunk takes.
    long long ElapsedMs() const override
    {
        const auto now = Clock::now();
        if (const unsigned long answers = m_courier.Answers(); answers != m_answers) {
            m_answers = answers;
            m_quietSince = now;
        }
        return std::chrono::duration_cast<std::chrono::milliseconds>(now - m_quietSince).count();
    }

    bool CanStop() const override { return m_canStop; }

    void Stop() override
    {
        if (!m_canStop || m_stopped) {
            return;
        }
        m_stopped = true;
        m_stoppedAt = Clock::now();
        if (!progress::Ending()) {
            Cancel(fb_cancel_raise);
        }
    }

    // The run ends now: the call is given up whatever it is.
    void Abandon()
    {
        if (!m_aborted) {
            m_stopped = true;
            m_aborted = true;
            Cancel(fb_cancel_abort);
        }
    }

private:
    void Cancel(int how)
    {
        // Meant to be called from beside the call it cancels; a refusal (nothing running any
        // more) is of no interest: the call's own result tells what happened. A call that has
        // no attachment yet (an attach) cannot be cancelled: it runs out by itself.
        if (!m_att) {
            return;
        }
        if (how == fb_cancel_abort) {
            g_closedByStop = m_att;
        }
        Status st;
        m_att->cancelOperation(&st, how);
    }

    Courier& m_courier;
    Firebird::IAttachment* m_att;
    bool m_canStop;
    mutable unsigned long m_answers;
    mutable Clock::time_point m_quietSince;
    bool m_stopped = false;
    bool m_aborted = false;
    Clock::time_point m_stoppedAt;
};

Watch* g_innermost = nullptr;
bool g_inCall = false;
// The call the handler waits for, while it does (AbandonCallUnderWay).
Pending* g_waitedFor = nullptr;
int g_remoteConnections = 0;
// The work's thread is doing a Meanwhile while its call is away.
bool g_meanwhile = false;

} // namespace

bool TakeClosedByStop(Firebird::IAttachment* att)
{
    if (!att || g_closedByStop != att) {
        return false;
    }
    g_closedByStop = nullptr;
    return true;
}

void Answered()
{
    if (Courier* courier = Courier::Running()) {
        courier->Answered();
    }
}

Watch::Watch(Firebird::IAttachment* att, bool remote) : m_att(att), m_remote(remote), m_outer(g_innermost)
{
    g_innermost = this;
}

Watch::~Watch()
{
    g_innermost = m_outer;
}

bool Watched()
{
    if (!g_innermost || !g_innermost->m_remote || g_inCall) {
        return false;
    }
    progress::Handler* handler = progress::CurrentHandler();
    return handler && handler->WaitsForServer();
}

void CountRemote(int change)
{
    g_remoteConnections += change;
}

void CheckWatched(const char* what)
{
    static const bool checked = std::getenv("SKLAD_CHECK_WATCH") != nullptr;
    if (!checked || g_remoteConnections <= 0 || Courier::Running()) {
        return;
    }
    if (g_innermost && !g_innermost->m_remote && !g_inCall) {
        return; // work that runs in place by design (an embedded attachment)
    }
    progress::Handler* handler = progress::CurrentHandler();
    if (!handler || !handler->WaitsForServer()) {
        return;
    }
    std::fprintf(stderr, "sklad: a %s to the server outside the watch (%s)\n", what,
                 g_inCall ? "while another call is awaited" : "no watch");
    std::fflush(stderr);
    std::abort();
}

bool AbandonCallUnderWay(int ms)
{
    if (!g_inCall) {
        return true;
    }
    if (g_waitedFor) {
        g_waitedFor->Abandon();
    }
    // A call handed over and not yet given to the handler (its first moment) has no Pending:
    // its watch still names the attachment.
    else if (g_innermost && g_innermost->m_att) {
        Status st;
        g_closedByStop = g_innermost->m_att;
        g_innermost->m_att->cancelOperation(&st, fb_cancel_abort);
    }
    if (!Courier::Get().WaitFor(std::chrono::milliseconds(ms))) {
        return false;
    }
    g_inCall = false;
    g_waitedFor = nullptr;
    return true;
}

void CheckNotMeanwhile()
{
    if (!Courier::Running() && g_meanwhile) {
        throw UsageError("a call to the server while another one is under way on the same attachment");
    }
}

namespace {

// Runs the work of a Meanwhile; its failure is kept for after the call.
std::exception_ptr RunMeanwhile(Meanwhile meanwhile) noexcept
{
    if (!meanwhile) {
        return nullptr;
    }
    struct Flag {
        Flag() { g_meanwhile = true; }
        ~Flag() { g_meanwhile = false; }
    } flag;
    try {
        meanwhile.run(meanwhile.context);
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

} // namespace

void RunOnServer(void (*call)(void*), void* context, bool canStop, Meanwhile meanwhile)
{
    CheckNotMeanwhile();
    progress::Handler* handler = progress::CurrentHandler();
    if (!Watched() || !handler) {
        if (std::exception_ptr failed = RunMeanwhile(meanwhile)) {
            std::rethrow_exception(failed);
        }
        CheckWatched("call");
        call(context);
        return;
    }
    struct InCall {
        InCall() { g_inCall = true; }
        ~InCall() { g_inCall = false; }
    } inCall;
    Courier& courier = Courier::Get();
    const auto began = Clock::now();
    const unsigned long answers = courier.Answers();
    courier.Hand(call, context);
    const std::exception_ptr meanwhileFailed = RunMeanwhile(meanwhile);
    // the quiet moment counts from the hand-over, whatever meanwhile took
    const auto quiet = std::max<Clock::duration>(kQuiet - (Clock::now() - began), Clock::duration::zero());
    if (!courier.WaitFor(quiet)) {
        Pending pending(courier, g_innermost->m_att, canStop, began, answers);
        g_waitedFor = &pending;
        try {
            handler->Wait(pending);
        } catch (...) {
            // the handler's trouble is no reason to leave the call behind
        }
        // Whatever the handler did, the call's context lives on this thread's stack: the call
        // must be back before this returns.
        while (!pending.WaitFor(1000)) {
        }
        g_waitedFor = nullptr;
    }
    if (std::exception_ptr failure = courier.Failure()) {
        std::rethrow_exception(failure);
    }
    if (meanwhileFailed) {
        std::rethrow_exception(meanwhileFailed);
    }
}

} // namespace fb
