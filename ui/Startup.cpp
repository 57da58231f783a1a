/*
 * Initializes the application, then creates the main window, turning any exception from that
 * creation into a report and false.
 */
#include "ui/Startup.h"

#include <exception>

#include "platform/gui/TApplication.h"
#include "ui/Unit1.h"

bool StartMainWindow()
{
    Application->Initialize();
    try {
        Application->CreateForm(Form1);
    } catch (...) {
        Application->ReportStartupFailure(std::current_exception());
        return false;
    }
    return true;
}
