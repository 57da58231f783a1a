#!/bin/sh
# Builds the Debian package from a configured and built folder and checks it: its control fields,
# its file list, and that its Depends line names the package of every library its binaries link
# plus what the program loads at run time, and no build tools; then lintian, which must report
# no error (it is installed from Debian's packages when missing and this runs as root).
#   scripts/check-package.sh [BUILD_DIR]       (default: build)
# Leaves nothing behind; with KEEP_DEB=folder it copies the .deb there. CPACK names the cpack
# to use (default: the one in PATH). The maintainer is the configured SKLAD_PACKAGE_MAINTAINER
# or the one in the environment; with neither, the package made for the check names a
# placeholder, and says so.
set -eu
BUILD_DIR=$(cd "${1:-build}" && pwd)
OUT=$(mktemp -d "${TMPDIR:-/tmp}/sklad-package.XXXXXX")
trap 'rm -rf "$OUT"' EXIT
fail=0
bad() { echo "check-package: $*" >&2; fail=1; }

if [ -z "${SKLAD_PACKAGE_MAINTAINER:-}" ] &&
   ! grep -q '^SKLAD_PACKAGE_MAINTAINER:STRING=.' "$BUILD_DIR/CMakeCache.txt"; then
  SKLAD_PACKAGE_MAINTAINER="Package Check <package-check@example.org>"
  echo "check-package: no maintainer configured; this check's package names '$SKLAD_PACKAGE_MAINTAINER'"
fi
export SKLAD_PACKAGE_MAINTAINER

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
for f in /usr/bin/sklad /usr/bin/sklad-db /usr/bin/sklad-till-setup /usr/share/applications/sklad.desktop \
         /usr/share/man/man1/sklad.1.gz /usr/share/man/man1/sklad-db.1.gz /usr/share/man/man1/sklad-till-setup.1.gz \
         /usr/share/doc/sklad/copyright /usr/share/doc/sklad/changelog.gz \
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
  [ "$(head -c 4 "$bin")" = "$(printf '\177ELF')" ] || continue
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

# The till's setup is one file: it sources nothing from beside it.
if grep -n '^[[:space:]]*\.[[:space:]]' "$OUT/root/usr/bin/sklad-till-setup" >"$OUT/sourced"; then
  bad "sklad-till-setup sources other files: $(tr '\n' ' ' <"$OUT/sourced")"
fi
sh -n "$OUT/root/usr/bin/sklad-till-setup" || bad "sklad-till-setup is not a valid shell script"

# Debian's own checker: no error. Warnings and notes are shown.
if ! command -v lintian >/dev/null 2>&1; then
  if [ "$(id -u)" -eq 0 ]; then
    echo "check-package: installing lintian"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends lintian >"$OUT/apt.log" 2>&1 ||
      { cat "$OUT/apt.log" >&2; bad "lintian could not be installed"; }
  else
    bad "lintian is not installed (scripts/setup.sh installs it)"
  fi
fi
if command -v lintian >/dev/null 2>&1; then
  rc=0
  lintian --tag-display-limit 0 --fail-on error "$DEB" >"$OUT/lintian" 2>&1 || rc=$?
  grep -v 'running with root privileges is not recommended' "$OUT/lintian" | sed 's/^/lintian: /'
  if grep -q '^E: ' "$OUT/lintian"; then
    bad "lintian reports errors"
  elif [ "$rc" -ne 0 ]; then
    bad "lintian failed (status $rc)"
  fi
fi

if [ -n "${KEEP_DEB:-}" ]; then
  cp "$DEB" "$KEEP_DEB"/
fi
[ "$fail" -eq 0 ] || exit 1
echo "check-package: ok ($(wc -l <"$OUT/files") paths)"
