#pragma once

namespace fbtest {

// Every test ends with no engine object (attachment, transaction, statement, open result set,
// blob) still held by the data layer's wrappers: one that is, fails the test that left it, and
// whatever is left after the last test's suite is torn down fails the run. Installed by the
// tests' main.
void InstallLiveObjectsCheck();

} // namespace fbtest
