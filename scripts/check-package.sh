#!/bin/sh
# Builds the Debian package from a configured and built folder and checks it: its control fields,
# its file list, and that its Depends line names the package of every library its binaries link
# plus what the program loads at run time, and no build tools.
#   scripts/check-package.sh [BUILD_DIR]       (default: build)
# Leaves nothing behind; with KEEP_DEB=folder it copies the .deb there. CPACK names the cpack
# to use (default: the one in PATH).
set -eu
BUILD_DIR=$(cd "${1:-build}" && pwd)
OUT=$(mktemp -d "${TMPDIR:-/tmp}/sklad-package.XXXXXX")
trap 'rm -rf "$OUT"' EXIT
fail=0
bad() { echo "check-package: $*" >&2; fail=1; }

if ! "${CPACK:-cpack}" -G DEB --config "$BUILD_DIR/CPackConfig.cmake" -B "$OUT" >"$OUT/cpack.log" 2>&1; then
  cat "$OUT/cpack.log" >&2
  echo "check-package: cpack failed" >&2
  exit 1
fi
set -- "$OUT"/sklad_*.deb
[ -f "$1" ] && [ $# -eq 1 ] || { echo "check-package: expected one sklad_*.deb, got: $*" >&2; exit 1; }
DEB=$1
echo "package: $(basename "$DEB")"

# Control fields.
field() { dpkg-deb -f "$DEB" "$1"; }
[ "$(field Package)" = sklad ] || bad "Package is '$(field Package)'"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || bad "Architecture is '$(field Architecture)'"
[ -n "$(field Maintainer)" ] || bad "no Maintainer"
[ -n "$(field Version)" ] || bad "no Version"
DEPENDS=$(field Depends)
echo "Depends: $DEPENDS"
# The bare package names of the Depends line, one a line (alternatives split too).
echo "$DEPENDS" | tr ',|' '\n\n' | sed 's/(.*)//; s/:any//; s/[[:space:]]//g' | sed '/^$/d' | sort -u >"$OUT/depends"

for p in libqt6core6 libqt6gui6 libqt6widgets6 libfbclient2 firebird3.0-server-core \
         qt6-translations-l10n fonts-liberation libc6 libstdc++6; do
  grep -qx "$p" "$OUT/depends" || bad "Depends lacks $p"
done
# Nothing to build with: no compilers, build systems, headers, test or benchmark libraries.
if grep -E -e '-dev$' -e '^(build-essential|cmake|ninja-build|make|gcc|g\+\+|cpp|clang.*|pkg-config|libgtest.*|libgmock.*|googletest|libbenchmark.*|xvfb|xauth|openbox|xdotool|imagemagick|python3.*|firebird3.0-server|firebird3.0-utils)$' \
     "$OUT/depends" >"$OUT/forbidden"; then
  bad "Depends names build or test tools: $(tr '\n' ' ' <"$OUT/forbidden")"
fi

# File list.
dpkg-deb -c "$DEB" | awk '{ print $6 }' | sed 's|^\./|/|; s|/$||' | sed '/^$/d' | sort >"$OUT/files"
for f in /usr/bin/sklad /usr/bin/sklad-db /usr/share/applications/sklad.desktop \
         /usr/share/icons/hicolor/32x32/apps/sklad.png /usr/share/icons/hicolor/64x64/apps/sklad.png \
         /usr/share/icons/hicolor/128x128/apps/sklad.png /usr/share/icons/hicolor/256x256/apps/sklad.png \
         /usr/share/icons/hicolor/scalable/apps/sklad.svg; do
  grep -qx "$f" "$OUT/files" || bad "missing $f"
done
grep -v -E '^/usr(/|$)' "$OUT/files" | sed '/^\/$/d; /^$/d' >"$OUT/outside" || true
[ ! -s "$OUT/outside" ] || bad "files outside /usr: $(tr '\n' ' ' <"$OUT/outside")"
if grep -E '(_test|sklad-bench|gc-probe|\.a$|\.h$|/include/|/local/)' "$OUT/files" >"$OUT/stray"; then
  bad "test, benchmark or build files in the package: $(tr '\n' ' ' <"$OUT/stray")"
fi
dpkg-deb -c "$DEB" | awk '$6 ~ /\/usr\/bin\/./ && ($1 != "-rwxr-xr-x" || $2 != "root/root") { print $6 " " $1 " " $2 }' >"$OUT/modes"
[ ! -s "$OUT/modes" ] || bad "programs not 0755 root:root: $(tr '\n' ' ' <"$OUT/modes")"

# The desktop entry starts the program by the name it is installed under, with the icon above.
mkdir "$OUT/root"
dpkg-deb -x "$DEB" "$OUT/root"
entry="$OUT/root/usr/share/applications/sklad.desktop"
if [ -f "$entry" ]; then
  for line in '[Desktop Entry]' 'Type=Application' 'Exec=sklad' 'Icon=sklad' 'Terminal=false'; do
    grep -qxF "$line" "$entry" || bad "desktop entry lacks '$line'"
  done
  grep -q '^Name=.' "$entry" || bad "desktop entry lacks Name"
  grep -q '^Name\[ru\]=.' "$entry" || bad "desktop entry lacks Name[ru]"
  grep -q '^Categories=\(.*;\)\{0,1\}Office;' "$entry" || bad "desktop entry not in Office"
fi

# Every library a packaged binary links comes from a package the Depends line names.
for bin in "$OUT"/root/usr/bin/*; do
  for lib in $(readelf -d "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    path=$(ldconfig -p | awk -v l="$lib" '$1 == l && /x86-64|x86_64|'"$(uname -m)"'/ { print $NF; exit }')
    [ -n "$path" ] || { bad "$(basename "$bin") links $lib, which this machine does not have"; continue; }
    owner=""
    for cand in "$path" "$(readlink -f "$path")" "$(echo "$path" | sed 's|^/usr/lib/|/lib/|')" \
                "$(echo "$path" | sed 's|^/lib/|/usr/lib/|')"; do
      owner=$(dpkg -S "$cand" 2>/dev/null | head -n1 | cut -d: -f1) && [ -n "$owner" ] && break
    done
    if [ -z "$owner" ]; then
      bad "$(basename "$bin") links $lib ($path), which no package owns"
    elif ! grep -qx "$owner" "$OUT/depends"; then
      bad "$(basename "$bin") links $lib from $owner, which Depends does not name"
    fi
  done
done

if [ -n "${KEEP_DEB:-}" ]; then
  cp "$DEB" "$KEEP_DEB"/
fi
[ "$fail" -eq 0 ] || exit 1
echo "check-package: ok ($(wc -l <"$OUT/files") paths)"
