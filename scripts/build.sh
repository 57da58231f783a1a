#!/bin/sh
# Configures and builds sklad into build/ (binaries in build/bin/), with SKLAD_JOBS jobs at once
# (default: one a core).
#   scripts/build.sh [--program] [cmake options...]
# --program builds the program and the store tool alone, without the tests and the benchmark,
# which need more than scripts/setup.sh --run installs; a build folder that has them already
# keeps them.
set -eu
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
jobs=${SKLAD_JOBS:-$(nproc)}
if [ "${1:-}" = "--program" ]; then
    shift
    tests=OFF
    grep -qx 'SKLAD_BUILD_TESTS:BOOL=ON' "$BUILD_DIR/CMakeCache.txt" 2>/dev/null && tests=ON
    cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
        -DSKLAD_BUILD_TESTS="$tests" "$@" >/dev/null
    cmake --build "$BUILD_DIR" --parallel "$jobs" --target sklad sklad-db
else
    cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
        -DSKLAD_BUILD_TESTS=ON "$@" >/dev/null
    cmake --build "$BUILD_DIR" --parallel "$jobs"
fi
