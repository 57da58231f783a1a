#!/bin/sh
# Sets up everything (Debian packages), builds, and runs the tests. Unless --quick is given, it
# first fuzzes the field parsers and the window-definition reader for a short time each, and runs
# the whole suite built with AddressSanitizer and UndefinedBehaviorSanitizer, with a leak check of
# four end-to-end runs and its canary; then the whole suite of the normal build, with the server,
# fault and end-to-end tests run twice in a row.
#   scripts/test.sh [--quick]
set -eu
cd "$(dirname "$0")/.."
quick=0
if [ "${1:-}" = "--quick" ]; then
    quick=1
fi
./scripts/setup.sh
./scripts/build.sh
if [ "$quick" -eq 0 ]; then
    echo "== fuzzing"
    SKLAD_FUZZ_BUILD="$PWD/build/fuzz" ./scripts/fuzz.sh "${SKLAD_FUZZ_SECONDS:-30}"
    echo "== the suite under AddressSanitizer and UndefinedBehaviorSanitizer"
    SKLAD_ASAN_BUILD="$PWD/build/asan" ./scripts/sanitize.sh
fi
echo "== the suite"
cd build
# The server, fault and end-to-end tests run twice in a row, and both runs must pass: one that
# passes only now and then fails here. The rest runs once.
twice='^(server|fault|e2e)$'
ctest --output-on-failure --parallel "$(nproc)" --timeout 900 --label-exclude "$twice"
echo "== the server, fault and end-to-end tests, twice"
ctest --output-on-failure --parallel "$(nproc)" --timeout 900 --label-regex "$twice" --repeat until-fail:2
