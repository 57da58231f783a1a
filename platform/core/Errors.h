#pragma once

#include <stdexcept>
#include <string>

// The failures that every layer shares. The data layer adds the engine's own (DatabaseError, and
// ConflictError for a write conflict the client finds itself) and the user's bad input
// (InputError); see platform/db/fb/DatabaseError.h.

// Misuse of a component by its caller: a dataset not open, an unknown parameter key, a setting
// that cannot change now. A fault of the program, not of the user or the store; the text is for
// the developer and names the component and the operation.
class UsageError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// The machine the program runs on is not as it must be: a settings file that others can read,
// a lock folder that belongs to another user, an engine folder that cannot be made. The text is
// Russian and meant for the user: it names the file or folder and says what to do about it.
class EnvironmentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
