#pragma once

class TIBDatabase;

// Every connection component alive in the process, and through each the transactions that run on
// it: what a run that must end at once rolls back. The connections add and remove themselves; the
// ends of a run (a termination signal, a lost display, memory run out) walk it, and nothing else
// does. One thread does all the data work, so it takes no lock.
class LiveConnections {
public:
    static void Add(TIBDatabase* db);
    static void Remove(TIBDatabase* db) noexcept;

    // The run ends at once, its windows still up: a call to a server under way is given up first,
    // even a commit, and waited for at most abandonMs; then every connection is closed as Close
    // closes it (rolled back, detached), failures passed over. A call that did not come back holds
    // the client: nothing more is said to the server, which drops the connections itself.
    static void CloseAll(int abandonMs) noexcept;

    // Memory has run out: a call to a server under way is given up first, as by CloseAll (a
    // second call on an attachment whose call is away would cross it); then every active
    // transaction of every connection is rolled back on the server, without a word to its
    // datasets and without a detach. A call that did not come back leaves the rollback to the
    // server, and a failure is passed over: the server drops what an ended process left anyway.
    static void RollBackAll(int abandonMs) noexcept;
};
