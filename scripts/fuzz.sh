#!/bin/sh
# Builds the libFuzzer targets with clang (ASan + UBSan) into build-fuzz and runs each for a
# bounded time on a copy of its seed corpus. Exits non-zero when a target finds a crash or a
# sanitizer report; the reproducer is left in build-fuzz/artifacts.
#   scripts/fuzz.sh [seconds per target, default 30]
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-30}
build=${SKLAD_FUZZ_BUILD:-$here/build-fuzz}
cxx=${CXX:-clang++-14}

cmake -S "$here/fuzz" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --parallel "${SKLAD_JOBS:-$(nproc)}" --target fuzz_field_text fuzz_definition

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
mkdir -p "$build/artifacts"
status=0
for target in field_text:field definition:definition; do
    name=${target%%:*}
    seeds=${target#*:}
    work="$build/corpus/$seeds"
    mkdir -p "$work"
    cp -n "$here/fuzz/corpus/$seeds"/* "$work/" 2>/dev/null || true
    echo "== fuzz_$name, $seconds s"
    if ! "$build/bin/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
            -artifact_prefix="$build/artifacts/$name-" -print_final_stats=1 "$work" \
            >"$build/fuzz_$name.log" 2>&1; then
        echo "fuzz_$name FAILED: see $build/fuzz_$name.log and $build/artifacts" >&2
        tail -40 "$build/fuzz_$name.log" >&2
        status=1
    else
        grep -E "^(stat::number_of_executed_units|stat::peak_rss_mb|Done)" "$build/fuzz_$name.log" || true
    fi
done
exit $status
