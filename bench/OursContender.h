#pragma once

#include <memory>

#include "bench/Contender.h"

namespace bench {

// Our own data path: TIBDatabase, TIBTransaction and TIBQuery with its TIBUpdateSQL, set as the
// main window's definition sets them (read from the definition itself), and TDBGrid for the
// first screen. Posting goes through TIBDatabase::ApplyUpdates.
std::unique_ptr<Contender> MakeOursContender();

// Before the first client call of the process: the embedded engine's settings the program uses
// (the same for every contender in the run).
void PrepareEngine();

// The start-up child: creates the main window the way the program's entry does and reports the
// first paint of the window.
int RunProgramStartupChild(int argc, char** argv);

} // namespace bench
