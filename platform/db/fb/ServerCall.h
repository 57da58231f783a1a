#pragma once

// Internal to the data layer: calls to a server that the user can stop waiting for.
//
// The data layer's work runs on one thread. While a stretch of work on an attachment to a server
// is watched (an open, a fetch, a post), each call that goes to the server is handed to the
// connection's waiting thread, and the work's thread waits for it: at once, when it comes back
// within a moment, as nearly every call does; else in the progress handler's Wait, which keeps
// the window alive and may stop waiting. A run of calls that needs nothing of this thread between
// them (the rows of a fetch's chunk, see Cursor; the statements of a run of rows of a post, see
// Statement::ExecuteEach) is handed over as one. Stopping cancels the call through the client:
// the server is asked to cancel it, and when it does not take even that within a second (a
// stopped or cut-off server), the client's side of the connection is closed, which makes the call
// fail. Only the waiting thread ever blocks on the server; it runs nothing but the calls it is
// handed, and a call to the server made from inside one ends the process with a line that says
// so (the call it would wait for is its own).
//
// What a connection's calls go through is its CallContext, which the connection owns: the
// watches on it, the call away, the work done meanwhile, whether a stop closed its connection, and
// the waiting thread itself, started at the first call handed over and stopped when the context
// goes. A watch names the context; a call made by the wrappers goes through the context of the
// innermost watch of the thread that makes it.
//
// Without a watch, without a handler that waits (progress::Handler::WaitsForServer) or on an
// embedded attachment, a call runs where it is made.
//
// A watch may have no attachment yet (an attach to a server, a look at whether it answers): such
// a call cannot be cancelled, only waited for; a stop lets it run out (the connect timeout bounds
// it) and then fails it as stopped.
//
// When the handler says that the program is ending (progress::Ending), a call that may be stopped
// is given up at once, its connection closed without asking the server first.
//
// A call may come with work of the work's thread's own to do while the call is away (Meanwhile):
// an open tells of its first rows, and a view paints them, while the rest of its rows are read.
// That work must not call the server itself: such a call throws UsageError, since the attachment
// is busy on the waiting thread.

#include <firebird/Interface.h>

#include <memory>
#include <type_traits>

namespace fb {

class CallContext;

// Work of the calling thread's own, done while a call is away (none when run is null).
struct Meanwhile {
    void (*run)(void*) = nullptr;
    void* context = nullptr;
    explicit operator bool() const { return run != nullptr; }
};

// The Meanwhile of a callable, which must outlive it.
template <class F>
Meanwhile MeanwhileOf(F& work)
{
    return {[](void* f) { (*static_cast<F*>(f))(); }, &work};
}

// Marks a stretch of work on the connection whose calls is. Watches nest; the innermost one of
// the thread counts. att may be null (see above); remote says whether the work goes over a
// network. A watch without calls (a component with no connection) changes nothing.
class Watch {
public:
    Watch(CallContext* calls, Firebird::IAttachment* att, bool remote);
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

private:
    friend class CallContext;
    friend bool Watched();
    friend void CheckNotMeanwhile();
    friend void CheckWatched(const char* what);
    CallContext* m_calls;
    Firebird::IAttachment* m_att;
    bool m_remote;
    Watch* m_outer = nullptr;    // the innermost watch on the same calls that this one is inside
    Watch* m_previous = nullptr; // this thread's innermost watch when this one was made
};

// One connection's calls to its server (see above). Only the work's thread uses it, except for
// the waiting thread it owns. Destroyed with no call away: a call handed over is always back
// before RunOnServer returns, and a run that gives one up (AbandonCallUnderWay) ends the process
// without destroying anything.
class CallContext {
public:
    CallContext();
    ~CallContext();
    CallContext(const CallContext&) = delete;
    CallContext& operator=(const CallContext&) = delete;

    // The calls of this thread's innermost watch, or nullptr outside every watch.
    static CallContext* Current();

    // Whether a call made now would be handed to the waiting thread.
    bool Watched() const;
    // Whether a call is away or work is done meanwhile: nothing may call the server on this
    // connection until it is back.
    bool Busy() const { return m_inCall || m_meanwhile; }
    // Whether a stop closed the client's side of the connection (see RunOnServer) since this was
    // last asked: the attachment is dead, and the user has just said not to wait for its server.
    // Asking forgets it.
    bool TakeClosedByStop();
    // Whether the connection counts as one to a server opened for the program's own work (the
    // connection is counted while it is attached over a network). A test's own clients do not
    // count. See CheckWatched.
    void SetCounted(bool counted);
    // Ends the run now (the display went away): the call handed over, if any, is given up as a
    // stop would, without waiting for the server and even for a commit; returns whether it came
    // back within ms. From then on calls are handed over again (the one given up never returns
    // to its caller: the process ends).
    bool AbandonCallUnderWay(int ms);

    // RunOnServer on these calls.
    void Run(void (*call)(void*), void* context, bool canStop, Meanwhile meanwhile);

private:
    class Courier;
    class Pending;
    friend class Watch;
    friend void CheckWatched(const char* what);
    friend void CheckNotMeanwhile();
    friend bool Watched();
    friend void Answered();

    Courier& TheCourier();

    Watch* m_innermost = nullptr;
    bool m_inCall = false;
    // The work's thread is doing a Meanwhile while this context's call is away.
    bool m_meanwhile = false;
    bool m_closedByStop = false;
    bool m_counted = false;
    // The call the handler waits for, while it does (AbandonCallUnderWay).
    Pending* m_waitedFor = nullptr;
    std::unique_ptr<Courier> m_courier; // made at the first call handed over
};

// Whether a call made now would be handed to a waiting thread.
bool Watched();

// Runs call(context) as described above, through the calls of the innermost watch. A failure the
// call throws is thrown here. canStop is false for a commit: a commit the server was sent may
// still be carried out when it wakes, so the user is never offered to stop waiting for one and
// told that nothing was saved. meanwhile runs on this thread once the call is handed over, before
// this waits for it; where the call runs here, just before it. This returns only once the call is
// back, whatever meanwhile did; a failure of meanwhile is thrown after the call's own.
void RunOnServer(void (*call)(void*), void* context, bool canStop, Meanwhile meanwhile = {});

// Throws UsageError when this thread is doing the work of a Meanwhile (see above).
void CheckNotMeanwhile();

// A call to the server made on a waiting thread, from inside the call it runs, ends the process
// at once with a line that says so. With the environment variable SKLAD_CHECK_WATCH set (the test
// suite sets it), so does a call to a server made outside every watch while a handler that waits
// for the server is set and a connection counted by SetCounted is open, on the thread of the work:
// such a call would hold the window with nothing to stop it when the server does not answer.
void CheckWatched(const char* what);

// Called from inside a handed call that makes many calls to the server in a row (a chunk of
// rows fetched): the server has just answered one, so a wait for the rest counts from now.
void Answered();

// The same as RunOnServer for any callable, e.g. OnServer([&] { rc = rs->fetchNext(&st, msg); }).
template <class F>
void OnServer(F&& call, bool canStop = true, Meanwhile meanwhile = {})
{
    if (!Watched() && !meanwhile) {
        CheckNotMeanwhile();
        CheckWatched("call");
        call();
        return;
    }
    RunOnServer([](void* f) { (*static_cast<std::remove_reference_t<F>*>(f))(); }, &call, canStop, meanwhile);
}

} // namespace fb
