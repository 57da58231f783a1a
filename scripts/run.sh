#!/bin/sh
# Sets up everything, builds the program and the store tool (not the tests, benchmarks or
# fuzzers), creates the demo store database when it is missing, and starts the program on it.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh
BUILD_DIR="${BUILD_DIR:-build}"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" >/dev/null
cmake --build "$BUILD_DIR" --parallel "$(nproc)" --target sklad sklad-db
"$BUILD_DIR/bin/sklad-db" --demo --if-missing
exec "$BUILD_DIR/bin/sklad"
