#!/bin/sh
# Sets up everything (Debian packages), checks the C++ files' layout against .clang-format,
# builds, and runs the tests. Unless --quick is given, it first fuzzes the field parsers and the
# window-definition reader for a short time each, and runs the whole suite built with
# AddressSanitizer and UndefinedBehaviorSanitizer, with a leak check of
# four end-to-end runs and its canary; then the whole suite of the normal build, with the server,
# fault and end-to-end tests run twice in a row. Tests that cannot run here (those that set up
# this machine's own services need root) say why. At the end, the run must have left nothing of
# its own in /tmp. SKLAD_JOBS sets how many jobs build and test at once (default: one a core).
#   scripts/test.sh [--quick]
set -eu
cd "$(dirname "$0")/.."
quick=0
if [ "${1:-}" = "--quick" ]; then
    quick=1
fi
jobs=${SKLAD_JOBS:-$(nproc)}
export SKLAD_JOBS="$jobs"

# The run's temporary files go to a folder of its own, which must be empty again at the end, but
# for what every program of this user makes there and keeps by design: the engine's settings
# folder where no better place exists, and Qt's runtime folder where XDG_RUNTIME_DIR is unset.
# In /tmp itself the suite makes only its displays (an X server's socket, and its lock file where
# it keeps one): those are listed before and after, each only once nothing holds it any more, as
# the display of another run that is still in use is not a leftover of this one.
x_leftovers() {
    live=$(awk 'NR > 1 && $8 ~ /^\/tmp\/\.X11-unix\// { print $8 }' /proc/net/unix 2>/dev/null | sort -u)
    find /tmp/.X11-unix -maxdepth 1 -mindepth 1 -user "$(id -u)" -name 'X*' 2>/dev/null |
    while read -r f; do
        echo "$live" | grep -qxF "$f" || echo "$f"
    done
    find /tmp -maxdepth 1 -mindepth 1 -user "$(id -u)" -name '.X*-lock' 2>/dev/null |
    while read -r f; do
        pid=$(tr -d ' ' 2>/dev/null <"$f" || true)
        { [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; } || echo "$f"
    done
}
run_tmp=$(mktemp -d "${TMPDIR:-/tmp}/sklad-run-XXXXXX")
# Open to pass through, as /tmp is: some tests hand a folder in it to another user.
chmod 755 "$run_tmp"
trap 'rm -rf "$run_tmp"' EXIT
x_leftovers | sort >"$run_tmp/.x-before"

./scripts/setup.sh --test
echo "== the layout of the C++ files"
./scripts/check-format.sh
./scripts/build.sh
export TMPDIR="$run_tmp"
if [ "$quick" -eq 0 ]; then
    echo "== fuzzing"
    SKLAD_FUZZ_BUILD="$PWD/build/fuzz" ./scripts/fuzz.sh "${SKLAD_FUZZ_SECONDS:-30}"
    echo "== the suite under AddressSanitizer and UndefinedBehaviorSanitizer"
    SKLAD_ASAN_BUILD="$PWD/build/asan" ./scripts/sanitize.sh
fi

# Every test that skipped says why, after its run (from ctest's log of the whole output).
skips() {
    awk '/: Skipped$/ { getline reason; next }
         /^\[  SKIPPED \] [A-Za-z_]/ && reason != "" { print "skipped: " $4 ": " reason; reason = "" }' \
        Testing/Temporary/LastTest.log | sort -u
}
echo "== the suite"
cd build
# The server, fault and end-to-end tests run twice in a row, and both runs must pass: one that
# passes only now and then fails here. The rest runs once.
twice='^(server|fault|e2e)$'
ctest --output-on-failure --parallel "$jobs" --timeout 900 --label-exclude "$twice"
skips
echo "== the server, fault and end-to-end tests, twice"
ctest --output-on-failure --parallel "$jobs" --timeout 900 --label-regex "$twice" --repeat until-fail:2
skips
cd ..

echo "== leftovers in /tmp"
left=$(find "$run_tmp" -mindepth 1 -maxdepth 1 ! -name '.x-before' ! -name "sklad-$(id -u)" \
    ! -name "runtime-$(id -un)" | sort)
left=$(printf '%s\n%s' "$left" "$(x_leftovers | sort | comm -13 "$run_tmp/.x-before" -)" | sed '/^$/d')
if [ -n "$left" ]; then
    echo "the run left in /tmp:" >&2
    echo "$left" >&2
    exit 1
fi
echo "nothing"
