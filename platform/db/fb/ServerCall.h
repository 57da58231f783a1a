#pragma once

// Internal to the data layer: calls to a server that the user can stop waiting for.
//
// The data layer's work runs on one thread. While a stretch of work on an attachment to a server
// is watched (an open, a fetch, a post), each call that goes to the server is handed to one
// waiting thread, and the work's thread waits for it: at once, when it comes back within a
// moment, as nearly every call does; else in the progress handler's Wait, which keeps the window
// alive and may stop waiting. A run of calls that needs nothing of this thread between them (the
// rows of a fetch's chunk, see Cursor; the statements of a run of rows of a post, see
// Statement::ExecuteEach) is handed over as one. Stopping cancels the call through
// the client: the server is asked to cancel it, and when it does not take even that within a
// second (a stopped or cut-off server), the client's side of the connection is closed, which
// makes the call fail. Only the waiting thread ever blocks on the server; it runs nothing but
// the calls it is handed.
//
// Without a watch, without a handler that waits (progress::Handler::WaitsForServer), on an
// embedded attachment or inside a call already handed over, a call runs where it is made.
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

#include <type_traits>

namespace fb {

struct Meanwhile;

// Marks a stretch of work on an attachment. Watches nest; the innermost one counts. att may be
// null (see above); remote says whether the work goes over a network.
class Watch {
public:
    Watch(Firebird::IAttachment* att, bool remote);
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

private:
    Firebird::IAttachment* m_att;
    bool m_remote;
    Watch* m_outer;
    friend bool Watched();
    friend void CheckWatched(const char* what);
    friend bool AbandonCallUnderWay(int ms);
    friend void RunOnServer(void (*call)(void*), void* context, bool canStop, Meanwhile meanwhile);
};

// Whether a call made now would be handed to the waiting thread.
bool Watched();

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

// Runs call(context) as described above. A failure the call throws is thrown here. canStop is
// false for a commit: a commit the server was sent may still be carried out when it wakes, so
// the user is never offered to stop waiting for one and told that nothing was saved.
// meanwhile runs on this thread once the call is handed over, before this waits for it; where
// the call runs here, just before it. This returns only once the call is back, whatever
// meanwhile did; a failure of meanwhile is thrown after the call's own.
void RunOnServer(void (*call)(void*), void* context, bool canStop, Meanwhile meanwhile = {});

// Throws UsageError when this thread is doing the work of a Meanwhile (see above).
void CheckNotMeanwhile();

// Whether a stop closed the client's side of att's connection (see RunOnServer) since this was
// last asked for att: the attachment is dead, and the user has just said not to wait for its
// server. Asking forgets it.
bool TakeClosedByStop(Firebird::IAttachment* att);

// How many connections to a server are open for the program's own work (the connection counts
// its attachment while it is attached over a network). A test's own clients do not count.
void CountRemote(int change);

// With the environment variable SKLAD_CHECK_WATCH set (the test suite sets it), a call to a
// server made outside every watch while a handler that waits for the server is set and a
// connection counted by CountRemote is open, on the thread of the work rather than the waiting
// thread, ends the process at once with a line that says so: such a call would hold the window
// with nothing to stop it when the server does not answer.
void CheckWatched(const char* what);

// Ends the run now (the display went away): the call handed over, if any, is given up as a stop
// would, without waiting for the server and even for a commit; returns whether it came back
// within ms. From then on calls are handed over again (the one given up never returns to its
// caller: the process ends).
bool AbandonCallUnderWay(int ms);

// Called from inside a handed call that makes many calls to the server in a row (a chunk of
// rows fetched): the server has just answered one, so a wait for the rest counts from now.
void Answered();

// The same for any callable, e.g. OnServer([&] { rc = rs->fetchNext(&st, msg); }).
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
