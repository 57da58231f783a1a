#pragma once

// Internal to the data layer (and used by the test and benchmark servers): the installed
// Firebird's root folder, and private root folders made from it. A private root is what an
// embedded engine or a private server reads its settings from (the FIREBIRD variable names it):
//   firebird.conf   the text given
//   firebird.msg, plugins.conf, intl/libfbintl.so, intl/fbintl.conf
//                   copies of the installed ones (through a linked intl/ the engine reports the
//                   character sets as not installed)
//   plugins         a link to the installed plugins folder
// Standard C++ and POSIX only: nothing of Qt, of the client API or of the program's deployment.

#include <string>

namespace fb {

// The installed Firebird's own root folder, found beside the client library this process
// loaded (<libdir>/firebird/<major>.<minor>, which holds firebird.msg, intl/ and plugins/).
// Throws std::runtime_error naming where it looked.
const std::string& InstalledRoot();

// Fills dir, an existing empty folder, as a private root with conf as its firebird.conf.
// Throws std::runtime_error naming the entry that could not be made.
void FillPrivateRoot(const std::string& dir, const std::string& conf);

// What keeps dir from being used as a private root made by FillPrivateRoot(dir, conf) of this
// user: a folder on the way to it, or to the installed root, that another user can change (see
// TrustedFolder); an entry missing, foreign, changed or unknown; the folder or an entry owned by
// another user, or open to others (the folder itself must be mode 0700 or stricter); plugins
// leading anywhere but to the installed plugins. Empty when dir is such a root. Checked through
// the folder's descriptor, so the answer is about the folder the engine will find at dir.
std::string PrivateRootProblem(const std::string& dir, const std::string& conf);

} // namespace fb
