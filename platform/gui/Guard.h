#pragma once

#include <functional>
#include <new>

#include "platform/core/Memory.h"

// Runs f; any exception it lets out goes to the application object's default handling (a modal
// message box with the failure's text) instead of unwinding through Qt's frames. Every call the
// GUI layer makes into handler or dataset code goes through here. Implemented in TApplication.cpp.
//
// Memory that runs out is told apart: a step the data layer undid (memory::OutOfMemory) is
// reported as any failure; any other failure to allocate may have left Qt's own state half done,
// and the run ends in order instead (EndForLackOfMemory).
void RunGuarded(const std::function<void()>& f);

// The orderly end of a run that cannot go on for want of memory: a line on stderr, every active
// transaction rolled back, exit status 1. Nothing is shown and no destructor runs. Implemented in
// TApplication.cpp.
[[noreturn]] void EndForLackOfMemory() noexcept;

// Runs f, work of Qt's that the data layer sets off (through its signals or its progress): a
// failure to allocate in it ends the run in order instead of unwinding into the data layer, which
// would take it for a step of its own that it has undone.
template <class F>
void RunQtWork(F&& f)
{
    try {
        f();
    } catch (const memory::OutOfMemory&) {
        throw;
    } catch (const std::bad_alloc&) {
        EndForLackOfMemory();
    }
}
