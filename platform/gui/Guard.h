#pragma once

#include <functional>
#include <new>

#include "platform/core/Memory.h"
#include "platform/gui/ProcessEnd.h"

// The guards, one per kind of dispatch into code that may fail, so that no exception unwinds
// through Qt's frames:
// - RunGuarded, for a call the GUI layer makes into handler or dataset code (a click, a key, an
//   edit in a grid);
// - RunQtWork, for Qt's work that the data layer sets off (through its signals or its progress);
// - GuardedApplication, for Qt's own dispatch of events: the last net, for code that some
//   Qt-called path ran without either of the above.
//
// Memory that runs out is told apart: a step the data layer undid (memory::OutOfMemory) is
// reported as any failure; any other failure to allocate may have left Qt's own state half done,
// and the run ends in order instead (ProcessEnd::ForLackOfMemory).

// Runs f; any exception it lets out goes to the application object's default handling (a modal
// message box with the failure's text). Once the outermost guarded call is done, the notices the
// data layer gathered meanwhile are shown, a box each.
void RunGuarded(const std::function<void()>& f);

// Runs f: a failure to allocate in it ends the run in order instead of unwinding into the data
// layer, which would take it for a step of its own that it has undone.
template <class F>
void RunQtWork(F&& f)
{
    try {
        f();
    } catch (const memory::OutOfMemory&) {
        throw;
    } catch (const std::bad_alloc&) {
        ProcessEnd::ForLackOfMemory();
    }
}
