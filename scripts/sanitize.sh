#!/bin/sh
# Builds the whole tree with AddressSanitizer and UndefinedBehaviorSanitizer into build-asan and
# runs the whole test suite there. Leaks are not checked during the suite (Qt's and Firebird's
# process-lifetime allocations would drown everything); afterwards four end-to-end runs (two
# programs posting against a private server; the server killed under the window; a refused
# login; a post from the window) are checked with LeakSanitizer, with suppressions for library
# internals only (scripts/lsan.supp): a leak in our code fails, and a canary shows that it does.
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

# The leak check, with the suppressions of scripts/lsan.supp: functions inside the libraries'
# internals only, never a whole library, so that a leak made in our code shows wherever it is
# made, a handler run by Qt's event dispatch included. The canary proves it: a timer handler that
# leaks on purpose must be reported, and nothing else in that run.
supp="$here/scripts/lsan.supp"
if grep -Eq '^leak:(.*\.so|lib[A-Za-z0-9_+-]*$|\*|.*(main|exec|notify|event|dispatch|activate|testing::|TestBody|sklad|TIB|TForm|fb::|fbtest::))' "$supp"; then
    echo "leak check: $supp names a whole library or a frame that our code runs under" >&2
    exit 1
fi
# Thread-local storage is not taken as a root (use_tls=0): at exit LeakSanitizer can read a
# stale dynamic-TLS range of the main thread and crash in its own tracer, depending only on the
# memory layout (even the length of the binary's path). Without those roots, anything held only
# from thread-local storage is reported, not hidden. The slow unwinder sees through the
# libraries built without frame pointers, so that a suppression finds its function.
leak_check() {
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:allow_user_segv_handler=1:handle_segv=0:detect_odr_violation=0 \
    LSAN_OPTIONS="suppressions=$supp:print_suppressions=1:use_tls=0:fast_unwind_on_malloc=0" "$@"
}

echo "== leak check: the canary"
canary_log="$build/leak-canary.log"
if SKLAD_LEAK_CANARY=1 leak_check "$build/bin/gui_leak_canary_test" >"$canary_log" 2>&1; then
    echo "leak check FAILED: the canary's leak was not reported, see $canary_log" >&2
    exit 1
fi
leaks=$(grep -c "^Direct leak" "$canary_log" || true)
if ! grep -q " in LeakCanaryHandler " "$canary_log" || [ "$leaks" -ne 1 ]; then
    echo "leak check FAILED: expected the canary's leak alone, found $leaks leaks, see $canary_log" >&2
    grep -A12 "^Direct leak" "$canary_log" | head -60 >&2 || tail -40 "$canary_log" >&2
    exit 1
fi
echo "the canary's leak is reported"

for t in e2e_concurrency_posts_test e2e_fault_server_test e2e_fault_login_test e2e_window_post_test; do
    echo "== leak check: $t"
    leak_check "$build/bin/$t" >"$build/leak-$t.log" 2>&1 || {
        echo "leak check FAILED: see $build/leak-$t.log" >&2
        grep -A30 "ERROR: LeakSanitizer" "$build/leak-$t.log" | head -80 >&2 || tail -40 "$build/leak-$t.log" >&2
        exit 1
    }
    grep -E "^ *[0-9]+ +[0-9]+ " "$build/leak-$t.log" || true
done
echo "no leak in our code"
