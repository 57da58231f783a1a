/*
 * Puts a guard around Qt's event delivery, catching memory::OutOfMemory ahead of std::bad_alloc so
 * that a step already undone is reported and the event loop goes on.
 */
#include "platform/gui/GuardedApplication.h"

#include <new>

#include "platform/core/Memory.h"
#include "platform/gui/ProcessEnd.h"
#include "platform/gui/TApplication.h"

bool GuardedApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const memory::OutOfMemory&) {
        Application->HandleException(std::current_exception());
        // The event counts as not handled.
        return false;
    } catch (const std::bad_alloc&) {
        ProcessEnd::ForLackOfMemory();
    } catch (...) {
        Application->HandleException(std::current_exception());
        return false;
    }
}
