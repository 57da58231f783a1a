#pragma once

// Internal to the data layer: the Firebird object API's entry points, the status object that
// turns an engine failure into one DatabaseError, and owning pointers for the API's interfaces.
// Never include this from a public header of platform/db.

#include <firebird/Interface.h>

#include <memory>

#include "platform/db/fb/DatabaseError.h"

namespace fb {

Firebird::IMaster* Master();
Firebird::IUtil* Util();

// One status object per call site, e.g.
//     fb::Status st;
//     att->execute(st, ...);
//     st.Check("Statement::execute");
// Check() throws DatabaseError when the call failed, with every code of the vector.
class Status {
public:
    Status();
    ~Status();
    Status(const Status&) = delete;
    Status& operator=(const Status&) = delete;

    Firebird::CheckStatusWrapper* operator&() { return &m_wrapper; }
    operator Firebird::CheckStatusWrapper*() { return &m_wrapper; }

    bool Failed() const;
    void Check(const char* operation);
    // Builds the error without throwing it.
    DatabaseError Error(const char* operation);
    void Clear() { m_wrapper.clearException(); }

private:
    Firebird::IStatus* m_status;
    Firebird::CheckStatusWrapper m_wrapper;
};

// The engine's words for an attachment that the server no longer holds, or a server that cannot
// be reached to hold a new one.
bool IsConnectionLoss(const DatabaseError& e);
// The engine's words for a transaction that it gave up (an undo that could not be written, the
// disk full): nothing can be committed in it any more, and only a rollback of the whole of it
// ends it.
bool IsTransactionInvalid(const DatabaseError& e);
// A failure of what a statement did to the rows (a constraint, a conflict, a value refused), as
// against one of the connection, of the transaction, or of a wait the user stopped: the same
// statements run again one at a time meet it again, at the row it came from.
bool IsRowFailure(const DatabaseError& e);
// The engine's refusal of a statement too big for one request: too many contexts, a text or a
// message over its limits.
bool IsRequestTooBig(const DatabaseError& e);
// The engine's code for a server that cannot be reached (isc_network_error), for a failure of
// ours that means the same.
inline constexpr std::intptr_t kNetworkError = isc_network_error;
// The engine's code for a database that the engine or server at hand cannot open at all
// (isc_unavailable): no provider takes the name.
inline constexpr std::intptr_t kUnavailable = isc_unavailable;

// Builds a DatabaseError from a raw status vector (isc_* API).
DatabaseError ErrorFromVector(const char* operation, const ISC_STATUS* vector);

// The object API's interfaces are reference counted or released by a final call (detach, commit,
// close, free). These deleters only drop our reference; the owning wrappers call the final
// operation themselves and release() the pointer after it succeeded.
struct Releaser {
    template <class T>
    void operator()(T* p) const
    {
        if (p) {
            p->release();
        }
    }
};

template <class T>
using Ptr = std::unique_ptr<T, Releaser>;

} // namespace fb
