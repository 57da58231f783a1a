#pragma once

// Internal to the data layer: the undo of one post (TIBDatabase::ApplyUpdates), as a guard. Made,
// it sets a savepoint in the post's transaction; the post ends with Commit (the savepoint
// released, then a commit retaining) or, on a failure, with Undo: everything the attempt wrote is
// undone on the server, so that nothing of it becomes durable with a later commit. Gone with
// neither, it undoes the attempt itself.
//
// A failed statement undoes only itself, so the savepoint is what takes the whole attempt back.
// Where the rollback to it cannot be made on a live connection, or the engine has given the
// transaction up ("transaction marked invalid": an undo it could not write, as on a full disk),
// the transaction is rolled back whole and started again by its connection; where the connection
// is gone, the server has dropped the attempt with it.

#include <exception>

class TIBDatabase;
class TIBTransaction;

class ApplySavepoint {
public:
    ApplySavepoint(TIBDatabase& db, TIBTransaction& tr);
    ~ApplySavepoint();
    ApplySavepoint(const ApplySavepoint&) = delete;
    ApplySavepoint& operator=(const ApplySavepoint&) = delete;

    // The attempt made durable. A failure after the commit went out leaves CommitSent set.
    void Commit();
    bool CommitSent() const { return m_state != State::Open; }

    // After failure: the attempt undone. Whether nothing of it is left pending in the transaction.
    bool Undo(std::exception_ptr failure) noexcept;

private:
    enum class State { Open, CommitSent, Ended };

    void Execute(const char* verb, const char* operation);

    TIBDatabase& m_db;
    TIBTransaction& m_tr;
    State m_state = State::Open;
};
