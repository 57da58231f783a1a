/*
 * Starts the main window and enters the event loop only if that succeeded; otherwise exits with 1.
 */
#include "platform/gui/TApplication.h"
#include "ui/Startup.h"

int main(int, char**)
{
    if (!StartMainWindow()) {
        return 1;
    }
    Application->Run();
    return 0;
}
