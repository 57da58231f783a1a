#!/bin/sh
# Builds the Debian packages from a configured and built folder and checks each: its control
# fields, its file list, and that its Depends line names the package of every library its
# binaries link plus what they need at run time, and no build tools; the server's names no Qt
# GUI or X11 library; the binaries are hardened (fortified, stack protector, full RELRO, bound
# at start, no .comment); then lintian, which must report no error, warning or note (it is
# installed from Debian's packages when missing and this runs as root).
#   scripts/check-package.sh [BUILD_DIR]       (default: build)
# Leaves nothing behind; with KEEP_DEB=folder it copies the .debs there. CPACK names the cpack
# to use (default: the one in PATH). The maintainer is the configured SKLAD_PACKAGE_MAINTAINER
# or the one in the environment; with neither, the packages made for the check name a
# placeholder, and say so.
set -eu
BUILD_DIR=$(cd "${1:-build}" && pwd)
OUT=$(mktemp -d "${TMPDIR:-/tmp}/sklad-package.XXXXXX")
trap 'rm -rf "$OUT"' EXIT
fail=0
bad() { echo "check-package: $*" >&2; fail=1; }

if [ -z "${SKLAD_PACKAGE_MAINTAINER:-}" ] &&
   ! grep -q '^SKLAD_PACKAGE_MAINTAINER:STRING=.' "$BUILD_DIR/CMakeCache.txt"; then
  SKLAD_PACKAGE_MAINTAINER="Package Check <package-check@example.org>"
  echo "check-package: no maintainer configured; this check's packages name '$SKLAD_PACKAGE_MAINTAINER'"
fi
export SKLAD_PACKAGE_MAINTAINER

if ! "${CPACK:-cpack}" -G DEB --config "$BUILD_DIR/CPackConfig.cmake" -B "$OUT" >"$OUT/cpack.log" 2>&1; then
  cat "$OUT/cpack.log" >&2
  echo "check-package: cpack failed" >&2
  exit 1
fi

# check_deb PACKAGE: the checks every package gets, on $OUT/PACKAGE_*.deb; leaves its
# Depends names in $OUT/PACKAGE/depends, its files in $OUT/PACKAGE/files and its tree in
# $OUT/PACKAGE/root.
check_deb() {
  pkg=$1
  set -- "$OUT/${pkg}"_*.deb
  [ -f "$1" ] && [ $# -eq 1 ] || { bad "expected one ${pkg}_*.deb, got: $*"; return 1; }
  DEB=$1
  W="$OUT/$pkg"
  mkdir "$W"
  echo "package: $(basename "$DEB")"
  field() { dpkg-deb -f "$DEB" "$1"; }
  [ "$(field Package)" = "$pkg" ] || bad "$pkg: Package is '$(field Package)'"
  [ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || bad "$pkg: Architecture is '$(field Architecture)'"
  [ -n "$(field Maintainer)" ] || bad "$pkg: no Maintainer"
  [ -n "$(field Version)" ] || bad "$pkg: no Version"
  DEPENDS=$(field Depends)
  echo "$pkg Depends: $DEPENDS"
  # The bare package names of the Depends line, one a line (alternatives split too).
  echo "$DEPENDS" | tr ',|' '\n\n' | sed 's/(.*)//; s/:any//; s/[[:space:]]//g' | sed '/^$/d' | sort -u >"$W/depends"
  # Nothing to build with: no compilers, build systems, headers, test or benchmark libraries.
  if grep -E -e '-dev$' -e '^(build-essential|cmake|ninja-build|make|gcc|g\+\+|cpp|clang.*|pkg-config|libgtest.*|libgmock.*|googletest|libbenchmark.*|xvfb|xauth|openbox|xdotool|imagemagick|python3.*|lintian|strace)$' \
       "$W/depends" >"$W/forbidden"; then
    bad "$pkg: Depends names build or test tools: $(tr '\n' ' ' <"$W/forbidden")"
  fi

  dpkg-deb -c "$DEB" | awk '{ print $6 }' | sed 's|^\./|/|; s|/$||' | sed '/^$/d' | sort >"$W/files"
  if grep -E '(_test|sklad-bench|gc-probe|\.a$|\.h$|/include/|/local/)' "$W/files" >"$W/stray"; then
    bad "$pkg: test, benchmark or build files in the package: $(tr '\n' ' ' <"$W/stray")"
  fi
  dpkg-deb -c "$DEB" | awk '$6 ~ /\/usr\/s?bin\/./ && ($1 != "-rwxr-xr-x" || $2 != "root/root") { print $6 " " $1 " " $2 }' >"$W/modes"
  [ ! -s "$W/modes" ] || bad "$pkg: programs not 0755 root:root: $(tr '\n' ' ' <"$W/modes")"
  mkdir "$W/root"
  dpkg-deb -x "$DEB" "$W/root"

  # Every library a packaged binary links comes from a package the Depends line names; every
  # binary is hardened as Debian's are.
  for bin in $(find "$W/root" -type f | sort); do
    [ "$(head -c 4 "$bin")" = "$(printf '\177ELF')" ] || continue
    name=${bin#"$W/root"}
    readelf -d "$bin" >"$W/dynamic"
    grep -q '(BIND_NOW)\|(FLAGS).*BIND_NOW\|(FLAGS_1).*NOW' "$W/dynamic" || bad "$pkg: $name is not bound at start (BIND_NOW)"
    readelf -lW "$bin" | grep -q GNU_RELRO || bad "$pkg: $name has no RELRO segment"
    readelf -SW "$bin" | grep -q ' \.comment ' && bad "$pkg: $name keeps a .comment section"
    readelf -sW --dyn-syms "$bin" >"$W/symbols"
    grep -q '__stack_chk_fail' "$W/symbols" || bad "$pkg: $name has no stack protector"
    grep -q '__[a-z]*_chk@' "$W/symbols" || bad "$pkg: $name calls no fortified functions"
    for lib in $(sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' "$W/dynamic"); do
      # ldconfig lives in /sbin, which a normal user's PATH does not hold.
      path=$(/sbin/ldconfig -p | awk -v l="$lib" '$1 == l && /x86-64|x86_64|'"$(uname -m)"'/ { print $NF; exit }')
      [ -n "$path" ] || { bad "$pkg: $(basename "$bin") links $lib, which this machine does not have"; continue; }
      owner=""
      for cand in "$path" "$(readlink -f "$path")" "$(echo "$path" | sed 's|^/usr/lib/|/lib/|')" \
                  "$(echo "$path" | sed 's|^/lib/|/usr/lib/|')"; do
        owner=$(dpkg -S "$cand" 2>/dev/null | head -n1 | cut -d: -f1) && [ -n "$owner" ] && break
      done
      if [ -z "$owner" ]; then
        bad "$pkg: $(basename "$bin") links $lib ($path), which no package owns"
      elif ! grep -qx "$owner" "$W/depends"; then
        bad "$pkg: $(basename "$bin") links $lib from $owner, which Depends does not name"
      fi
    done
  done
}

# file_list PACKAGE FILE...: each FILE is in the package.
file_list() {
  pkg=$1; shift
  for f in "$@"; do
    grep -qx "$f" "$OUT/$pkg/files" || bad "$pkg: missing $f"
  done
}

# ---- The till's package.
check_deb sklad
for p in libqt6core6 libqt6gui6 libqt6widgets6 libfbclient2 firebird3.0-server-core \
         qt6-translations-l10n fonts-liberation libc6 libstdc++6; do
  grep -qx "$p" "$OUT/sklad/depends" || bad "sklad: Depends lacks $p"
done
file_list sklad /usr/bin/sklad /usr/bin/sklad-till-setup /usr/lib/sklad/sklad-db /usr/share/applications/sklad.desktop \
  /usr/share/man/man1/sklad.1.gz /usr/share/man/man1/sklad-till-setup.1.gz \
  /usr/share/doc/sklad/copyright /usr/share/doc/sklad/changelog.gz \
  /usr/share/icons/hicolor/32x32/apps/sklad.png /usr/share/icons/hicolor/64x64/apps/sklad.png \
  /usr/share/icons/hicolor/128x128/apps/sklad.png /usr/share/icons/hicolor/256x256/apps/sklad.png \
  /usr/share/icons/hicolor/scalable/apps/sklad.svg
grep -v -E '^/usr(/|$)' "$OUT/sklad/files" | sed '/^\/$/d; /^$/d' >"$OUT/sklad/outside" || true
[ ! -s "$OUT/sklad/outside" ] || bad "sklad: files outside /usr: $(tr '\n' ' ' <"$OUT/sklad/outside")"
grep -qx /usr/bin/sklad-db "$OUT/sklad/files" && bad "sklad: /usr/bin/sklad-db is the server package's"

# The desktop entry starts the program by the name it is installed under, with the icon above.
entry="$OUT/sklad/root/usr/share/applications/sklad.desktop"
if [ -f "$entry" ]; then
  for line in '[Desktop Entry]' 'Type=Application' 'Exec=sklad' 'Icon=sklad' 'Terminal=false'; do
    grep -qxF "$line" "$entry" || bad "desktop entry lacks '$line'"
  done
  grep -q '^Name=.' "$entry" || bad "desktop entry lacks Name"
  grep -q '^Name\[ru\]=.' "$entry" || bad "desktop entry lacks Name[ru]"
  grep -q '^Categories=\(.*;\)\{0,1\}Office;' "$entry" || bad "desktop entry not in Office"
fi

# ---- The server's package: no Qt GUI, no X11, no fonts.
check_deb sklad-server
for p in libqt6core6 libfbclient2 libc6 libstdc++6 firebird3.0-server firebird3.0-utils; do
  grep -qx "$p" "$OUT/sklad-server/depends" || bad "sklad-server: Depends lacks $p"
done
if grep -E '^(libqt6gui6|libqt6widgets6|libx11.*|libxcb.*|fonts-.*|qt6-translations-l10n|libgl.*|libegl.*)$' \
     "$OUT/sklad-server/depends" >"$OUT/sklad-server/gui"; then
  bad "sklad-server: Depends names GUI or X11 packages: $(tr '\n' ' ' <"$OUT/sklad-server/gui")"
fi
file_list sklad-server /usr/bin/sklad-db /usr/sbin/sklad-server-setup /usr/sbin/sklad-nightly \
  /lib/systemd/system/sklad-nightly.service /lib/systemd/system/sklad-nightly.timer /etc/cron.d/sklad-nightly \
  /usr/share/man/man1/sklad-db.1.gz /usr/share/man/man8/sklad-server-setup.8.gz /usr/share/man/man8/sklad-nightly.8.gz \
  /usr/share/doc/sklad-server/copyright /usr/share/doc/sklad-server/changelog.gz
dpkg-deb --ctrl-tarfile "$OUT"/sklad-server_*.deb | tar -xO ./conffiles 2>/dev/null | grep -qx /etc/cron.d/sklad-nightly ||
  bad "sklad-server: /etc/cron.d/sklad-nightly is not a conffile"

# Each setup is one file: it sources nothing from beside it.
for script in sklad/root/usr/bin/sklad-till-setup sklad-server/root/usr/sbin/sklad-server-setup \
              sklad-server/root/usr/sbin/sklad-nightly; do
  [ -f "$OUT/$script" ] || continue
  if grep -n '^[[:space:]]*\.[[:space:]]' "$OUT/$script" >"$OUT/sourced"; then
    bad "$(basename "$script") sources other files: $(tr '\n' ' ' <"$OUT/sourced")"
  fi
  sh -n "$OUT/$script" || bad "$(basename "$script") is not a valid shell script"
done

# Debian's own checker: no error, warning or note on either package. What it says is shown.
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
  for deb in "$OUT"/sklad_*.deb "$OUT"/sklad-server_*.deb; do
    rc=0
    # lintian leaves a file of its own in its TMPDIR: it goes with this check's folder.
    TMPDIR="$OUT" lintian --tag-display-limit 0 --display-info --fail-on error,warning,info "$deb" >"$OUT/lintian" 2>&1 || rc=$?
    grep -v 'running with root privileges is not recommended' "$OUT/lintian" | sed "s/^/lintian $(basename "$deb"): /"
    if grep -q '^[EWI]: ' "$OUT/lintian"; then
      bad "lintian reports on $(basename "$deb"): $(grep -c '^[EWI]: ' "$OUT/lintian") tags"
    elif [ "$rc" -ne 0 ]; then
      bad "lintian failed on $(basename "$deb") (status $rc)"
    fi
  done
fi

if [ -n "${KEEP_DEB:-}" ]; then
  cp "$OUT"/sklad_*.deb "$OUT"/sklad-server_*.deb "$KEEP_DEB"/
fi
[ "$fail" -eq 0 ] || exit 1
echo "check-package: ok ($(cat "$OUT/sklad/files" "$OUT/sklad-server/files" | wc -l) paths in two packages)"
