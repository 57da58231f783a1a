#!/bin/sh
# Fails when a C++ file of the tree differs from what clang-format makes of it with the
# .clang-format at the root, and lists the files. The layout is clang-format 14's (Debian 12's
# package); another version may format a few constructs otherwise, so it says which it ran.
#   scripts/check-format.sh [--fix]
set -eu
cd "$(dirname "$0")/.."
fmt=${CLANG_FORMAT:-clang-format}
if ! command -v "$fmt" >/dev/null 2>&1; then
    echo "check-format: $fmt not found (scripts/setup.sh --test installs it)" >&2
    exit 1
fi
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    files=$(git ls-files '*.cpp' '*.h')
else
    files=$(find app ui data platform tools bench fuzz tests -name '*.cpp' -o -name '*.h' | sort)
fi
if [ "${1:-}" = "--fix" ]; then
    # shellcheck disable=SC2086
    "$fmt" -i $files
    exit 0
fi
bad=""
for f in $files; do
    if ! "$fmt" "$f" | cmp -s - "$f"; then
        bad="$bad $f"
    fi
done
if [ -n "$bad" ]; then
    echo "check-format: these files differ from $($fmt --version | head -n 1)'s layout" \
         "(scripts/check-format.sh --fix formats them):" >&2
    for f in $bad; do echo "  $f" >&2; done
    exit 1
fi
echo "check-format: $(echo "$files" | wc -l) files as $($fmt --version | head -n 1) lays them out"
