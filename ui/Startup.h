#pragma once

// The program's start, up to its loop: the application set up and the main window made. A window
// that cannot be made (the store cannot be opened, say) is reported as the program reports a
// failed start, and false is returned: the program then ends with status 1.
bool StartMainWindow();
