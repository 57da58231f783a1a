#!/bin/sh
# Installs what the program needs (scripts/setup.sh --run), builds the program and the store tool
# (not the tests, benchmarks or fuzzers), creates the demo store database when it is missing, and
# starts the program on it.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh --run
./scripts/build.sh --program
BUILD_DIR="${BUILD_DIR:-build}"
# The window needs a display; without one the program says so and ends, and the demo store is
# not made for nothing meanwhile.
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ]; then
    exec "$BUILD_DIR/bin/sklad"
fi
"$BUILD_DIR/bin/sklad-db" --demo --if-missing
exec "$BUILD_DIR/bin/sklad"
