#pragma once

#include <cstddef>

// Long work of the data layer (an open, a fetch, a post) told to whoever shows it to the user:
// the GUI's wait cursor and progress box. The data layer never shows anything itself, and with no
// handler set the work runs exactly as it would without this. Everything here happens on the one
// thread that does the data layer's work.
namespace progress {

// Commit: the commit that ends a post, begun inside it once every row is written. Connect: the
// connection checked, attached, attached again or closed. Close: a table closed.
enum class Work { Open, Fetch, FetchAll, Post, Commit, Connect, Close };

// Moments inside work that a handler hears of as the work passes them, for one that must act at
// that very point (a test changes the server there from another attachment).
// RowsHeld: a post has read back and locked the rows it is about to write, and found them as
// they were read.
enum class Mark { RowsHeld };

// A call to a server that has not come back yet, while the handler waits for it (Handler::Wait).
class PendingCall {
public:
    virtual ~PendingCall() = default;
    // Waits at most ms for the call to come back; true once it has.
    virtual bool WaitFor(int ms) = 0;
    // How long the call has been under way.
    virtual long long ElapsedMs() const = 0;
    // Whether the user may stop waiting. Not for a commit: one the server was sent may still be
    // carried out when it runs again, after the user was told that nothing was saved.
    virtual bool CanStop() const = 0;
    // Stops waiting: the call is cancelled through the client and fails (on a server that does
    // not answer at all, with its connection closed). WaitFor tells when it is back.
    virtual void Stop() = 0;
};

class Handler {
public:
    virtual ~Handler() = default;
    // A piece of work begins; total is how many steps it will take, 0 when that is not known.
    // Work begun inside other work nests: every Begin has its End.
    virtual void Begin(Work work, std::size_t total) = 0;
    // done steps of the innermost work so far. False asks the work to stop; only work that can
    // stop halfway (FetchAll) heeds it, a post always goes to its end.
    virtual bool Step(std::size_t done) = 0;
    virtual void End() = 0;
    // The program is ending: all work stops at its next step, a post too (undone as a whole, as
    // after a failure).
    virtual bool Ending() const { return false; }

    // Whether calls to a server during work are made beside the work's thread, so that Wait can
    // keep the user informed while one does not come back (see fb/ServerCall.h).
    virtual bool WaitsForServer() const { return false; }
    // A call to a server has not come back within a moment. Returns once call.WaitFor says it
    // is back; may Stop it first.
    virtual void Wait(PendingCall& call)
    {
        while (!call.WaitFor(1000)) {}
    }
    // The work has reached mark.
    virtual void Reached(Mark) {}
};

// The process's one handler, or nullptr for none. The caller keeps it alive while it is set.
void SetHandler(Handler* handler);
Handler* CurrentHandler();

// One piece of work from its beginning to its end.
class Scope {
public:
    explicit Scope(Work work, std::size_t total = 0);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

    // done steps so far; false when the handler asks the work to stop.
    bool Step(std::size_t done) { return !m_handler || m_handler->Step(done); }

private:
    friend bool Advance(std::size_t steps);
    friend void Retreat(std::size_t steps);
    Handler* m_handler;
    Scope* m_outer;
    std::size_t m_done = 0;
    std::size_t m_told = 0; // the furthest count Advance has told
};

// Whether the handler says that the program is ending (see Handler::Ending).
bool Ending();

// Whether some work is under way (its progress box may let events through meanwhile).
bool Busy();

// steps more of the innermost work (one row written, say), for code that does not hold the scope
// itself; false when the handler asks the work to stop. Only a count past the furthest already
// told is told. Without any work begun it does nothing.
bool Advance(std::size_t steps = 1);
// Tells the handler, if any, that the work has reached mark.
void Reach(Mark mark);
// steps of the innermost work undone, to be done again (a pass of rows written, refused and
// written once more another way): the count goes back, and is told again once past where it was.
void Retreat(std::size_t steps);

} // namespace progress
