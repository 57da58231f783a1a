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

// This thread's innermost watch on any calls (CallContext::Current).
thread_local Watch* t_innermost = nullptr;
// Whether this thread is a waiting thread (a courier's).
thread_local bool t_onCourier = false;

// How many contexts are counted (SetCounted): a test's own clients are not.
std::atomic<int> g_counted{0};

[[noreturn]] void Refuse(const char* line)
{
    std::fprintf(stderr, "sklad: %s\n", line);
    std::fflush(stderr);
    std::abort();
}

} // namespace

// The waiting thread: takes one call at a time and runs it. It sleeps while there is nothing to
// run, and is stopped and joined when its context goes.
class CallContext::Courier {
public:
    Courier() : m_thread([this] { Run(); }) {}

    ~Courier()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop.store(true);
        }
        m_wake.notify_one();
        m_thread.join();
    }

    Courier(const Courier&) = delete;
    Courier& operator=(const Courier&) = delete;

    void Hand(void (*call)(void*), void* context)
    {
        m_call = call;
        m_context = context;
        m_failure = nullptr;
        m_posted.fetch_add(1);
        // A sleeping side is woken under the lock, so that the wake-up cannot fall between its
        // last look and its sleep; a side that spins sees the counter change by itself.
        if (m_workerSleeps.load()) {
            {
                std::lock_guard lock(m_mutex);
            }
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
    bool Back() const { return m_done.load() == m_posted.load(); }

    void Run()
    {
        t_running = this;
        t_onCourier = true;
        unsigned long seen = 0;
        for (;;) {
            const auto spinUntil = Clock::now() + kSpin;
            while (m_posted.load() == seen && !m_stop.load() && Clock::now() < spinUntil) {}
            if (m_posted.load() == seen) {
                std::unique_lock lock(m_mutex);
                m_workerSleeps.store(true);
                m_wake.wait(lock, [&] { return m_posted.load() != seen || m_stop.load(); });
                m_workerSleeps.store(false);
                if (m_posted.load() == seen) {
                    return; // stopped, with nothing handed over
                }
            }
            seen = m_posted.load();
            try {
                m_call(m_context);
            } catch (...) {
                m_failure = std::current_exception();
            }
            m_done.store(seen);
            if (m_callerSleeps.load()) {
                {
                    std::lock_guard lock(m_mutex);
                }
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
    std::atomic<bool> m_stop{false};
    // Written by the caller before the counter moves, read by the worker after it saw it move.
    void (*m_call)(void*) = nullptr;
    void* m_context = nullptr;
    // Written by the worker before it counts the call done, read by the caller after.
    std::exception_ptr m_failure;
    // How many answers the calls handed over told of (Answered).
    std::atomic<unsigned long> m_answers{0};
    static thread_local Courier* t_running;
    // Last, so that it starts once everything it reads is made.
    std::thread m_thread;
};

thread_local CallContext::Courier* CallContext::Courier::t_running = nullptr;

// The call under way, as the handler's Wait sees it.
class CallContext::Pending : public progress::PendingCall {
public:
    Pending(CallContext& calls, Firebird::IAttachment* att, bool canStop, Clock::time_point began,
            unsigned long answers)
        : m_calls(calls), m_courier(*calls.m_courier), m_att(att), m_canStop(canStop), m_answers(answers),
          m_quietSince(began)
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
            m_calls.m_closedByStop = true;
        }
        Status st;
        m_att->cancelOperation(&st, how);
    }

    CallContext& m_calls;
    Courier& m_courier;
    Firebird::IAttachment* m_att;
    bool m_canStop;
    mutable unsigned long m_answers;
    mutable Clock::time_point m_quietSince;
    bool m_stopped = false;
    bool m_aborted = false;
    Clock::time_point m_stoppedAt;
};

Watch::Watch(CallContext* calls, Firebird::IAttachment* att, bool remote) : m_calls(calls), m_att(att), m_remote(remote)
{
    if (m_calls) {
        m_outer = std::exchange(m_calls->m_innermost, this);
        m_previous = std::exchange(t_innermost, this);
    }
}

Watch::~Watch()
{
    if (m_calls) {
        m_calls->m_innermost = m_outer;
        t_innermost = m_previous;
    }
}

CallContext::CallContext() = default;

CallContext::~CallContext()
{
    SetCounted(false);
}

CallContext* CallContext::Current()
{
    return t_innermost ? t_innermost->m_calls : nullptr;
}

CallContext::Courier& CallContext::TheCourier()
{
    if (!m_courier) {
        m_courier = std::make_unique<Courier>();
    }
    return *m_courier;
}

bool CallContext::Watched() const
{
    if (!m_innermost || !m_innermost->m_remote || m_inCall) {
        return false;
    }
    progress::Handler* handler = progress::CurrentHandler();
    return handler && handler->WaitsForServer();
}

bool CallContext::TakeClosedByStop()
{
    return std::exchange(m_closedByStop, false);
}

void CallContext::SetCounted(bool counted)
{
    if (counted != m_counted) {
        g_counted.fetch_add(counted ? 1 : -1);
        m_counted = counted;
    }
}

bool CallContext::AbandonCallUnderWay(int ms)
{
    if (!m_inCall) {
        return true;
    }
    if (m_waitedFor) {
        m_waitedFor->Abandon();
    }
    // A call handed over and not yet given to the handler (its first moment) has no Pending:
    // its watch still names the attachment.
    else if (m_innermost && m_innermost->m_att) {
        Status st;
        m_closedByStop = true;
        m_innermost->m_att->cancelOperation(&st, fb_cancel_abort);
    }
    if (!m_courier->WaitFor(std::chrono::milliseconds(ms))) {
        return false;
    }
    m_inCall = false;
    m_waitedFor = nullptr;
    return true;
}

void CheckNotMeanwhile()
{
    // Every watch of this thread: work done meanwhile inside a watch on other calls still runs
    // while a call is away.
    for (const Watch* w = t_innermost; w; w = w->m_previous) {
        if (w->m_calls->m_meanwhile) {
            throw UsageError("a call to the server while another one is under way on the same attachment");
        }
    }
}

bool Watched()
{
    return t_innermost && t_innermost->m_calls->Watched();
}

void Answered()
{
    if (CallContext::Courier* courier = CallContext::Courier::Running()) {
        courier->Answered();
    }
}

void CheckWatched(const char* what)
{
    if (t_onCourier) {
        // A waiting thread that waited for a call of its own would wait for itself.
        Refuse("a call to the server from inside a call handed to the waiting thread");
    }
    static const bool checked = std::getenv("SKLAD_CHECK_WATCH") != nullptr;
    if (!checked || g_counted.load() <= 0) {
        return;
    }
    const CallContext* calls = CallContext::Current();
    if (calls && calls->m_innermost && !calls->m_innermost->m_remote && !calls->m_inCall) {
        return; // work that runs in place by design (an embedded attachment)
    }
    progress::Handler* handler = progress::CurrentHandler();
    if (!handler || !handler->WaitsForServer()) {
        return;
    }
    std::fprintf(stderr, "sklad: a %s to the server outside the watch (%s)\n", what,
                 calls && calls->m_inCall ? "while another call is awaited" : "no watch");
    std::fflush(stderr);
    std::abort();
}

namespace {

// Runs the work of a Meanwhile; its failure is kept for after the call. flag says that it runs.
std::exception_ptr RunMeanwhile(Meanwhile meanwhile, bool& flag) noexcept
{
    if (!meanwhile) {
        return nullptr;
    }
    struct Flag {
        explicit Flag(bool& f) : on(f) { on = true; }
        ~Flag() { on = false; }
        bool& on;
    } running(flag);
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
    if (CallContext* calls = CallContext::Current()) {
        calls->Run(call, context, canStop, meanwhile);
        return;
    }
    // outside every watch: nothing is handed over
    CheckWatched("call");
    bool running = false;
    if (std::exception_ptr failed = RunMeanwhile(meanwhile, running)) {
        std::rethrow_exception(failed);
    }
    call(context);
}

void CallContext::Run(void (*call)(void*), void* context, bool canStop, Meanwhile meanwhile)
{
    fb::CheckNotMeanwhile();
    progress::Handler* handler = progress::CurrentHandler();
    if (!Watched() || !handler) {
        if (std::exception_ptr failed = RunMeanwhile(meanwhile, m_meanwhile)) {
            std::rethrow_exception(failed);
        }
        CheckWatched("call");
        call(context);
        return;
    }
    struct InCall {
        explicit InCall(bool& f) : on(f) { on = true; }
        ~InCall() { on = false; }
        bool& on;
    } inCall(m_inCall);
    Courier& courier = TheCourier();
    const auto began = Clock::now();
    const unsigned long answers = courier.Answers();
    courier.Hand(call, context);
    const std::exception_ptr meanwhileFailed = RunMeanwhile(meanwhile, m_meanwhile);
    // the quiet moment counts from the hand-over, whatever meanwhile took
    const auto quiet = std::max<Clock::duration>(kQuiet - (Clock::now() - began), Clock::duration::zero());
    if (!courier.WaitFor(quiet)) {
        Pending pending(*this, m_innermost->m_att, canStop, began, answers);
        m_waitedFor = &pending;
        try {
            handler->Wait(pending);
        } catch (...) {
            // the handler's trouble is no reason to leave the call behind
        }
        // Whatever the handler did, the call's context lives on this thread's stack: the call
        // must be back before this returns.
        while (!pending.WaitFor(1000)) {}
        m_waitedFor = nullptr;
    }
    if (std::exception_ptr failure = courier.Failure()) {
        std::rethrow_exception(failure);
    }
    if (meanwhileFailed) {
        std::rethrow_exception(meanwhileFailed);
    }
}

} // namespace fb
