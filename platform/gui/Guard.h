#pragma once

#include <functional>

// Runs f; any exception it lets out goes to the application object's default handling (a modal
// message box with the failure's text) instead of unwinding through Qt's frames. Every call the
// GUI layer makes into handler or dataset code goes through here. Implemented in TApplication.cpp.
void RunGuarded(const std::function<void()>& f);
