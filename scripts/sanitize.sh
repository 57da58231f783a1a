#!/bin/sh
# Builds the whole tree with AddressSanitizer and UndefinedBehaviorSanitizer into build-asan and
# runs the whole test suite there. Leaks are not checked during the suite (Qt's and Firebird's
# process-lifetime allocations would drown everything); afterwards two end-to-end runs (two
# programs posting against a private server; the server killed under the window) are checked with
# LeakSanitizer, with suppressions for library internals only: a leak in our code fails.
#   scripts/sanitize.sh [ctest arguments...]
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${SKLAD_ASAN_BUILD:-$here/build-asan}
jobs=${SKLAD_JOBS:-$(nproc)}

cmake -S "$here" -B "$build" -G Ninja -DSKLAD_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs"

export QT_QPA_PLATFORM=offscreen
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Firebird's client installs its own signal handlers and its engine runs threads of its own.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:allow_user_segv_handler=1:handle_segv=0:detect_odr_violation=0
(cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 900 "$@")

# The leak check. Only what the libraries keep for the life of the process is let through.
supp="$build/lsan.supp"
cat >"$supp" <<'SUPP'
leak:libQt6Core
leak:libQt6Gui
leak:libQt6Widgets
leak:libQt6DBus
leak:libfontconfig
leak:libfreetype
leak:libglib-2.0
leak:libfbclient
leak:libEngine12
leak:libfbintl
leak:libicuuc
leak:libicui18n
leak:libtommath
leak:libdl
leak:ld-linux
SUPP
# Thread-local storage is not taken as a root (use_tls=0): at exit LeakSanitizer can read a
# stale dynamic-TLS range of the main thread and crash in its own tracer, depending only on the
# memory layout (even the length of the binary's path). Without those roots, anything held only
# from thread-local storage is reported, not hidden.
for t in e2e_concurrency_posts_test e2e_fault_server_test; do
    echo "== leak check: $t"
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:allow_user_segv_handler=1:handle_segv=0:detect_odr_violation=0 \
    LSAN_OPTIONS="suppressions=$supp:print_suppressions=1:use_tls=0" \
        "$build/bin/$t" >"$build/leak-$t.log" 2>&1 || {
        echo "leak check FAILED: see $build/leak-$t.log" >&2
        grep -A30 "ERROR: LeakSanitizer" "$build/leak-$t.log" | head -80 >&2 || tail -40 "$build/leak-$t.log" >&2
        exit 1
    }
    grep -E "^ *[0-9]+ +[0-9]+ " "$build/leak-$t.log" || true
done
echo "no leak in our code"
