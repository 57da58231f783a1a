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

// The window child: the main window made as the program makes it (SKLAD_DRIVE_C names the
// store), shown, and its upper grid taken to the last row with Ctrl+End, as a user would.
//   --child-window memory   prints "rows R rss_loaded B rss_posted B": the resident size then,
//                           and again after one modified delivery was posted with the button
//   --child-window post K   modifies the first K deliveries (KOLIC + 1), then prints
//                           "rows R post_ns T": the whole press of the button, the grids
//                           repainted
int RunProgramWindowChild(int argc, char** argv);

} // namespace bench
