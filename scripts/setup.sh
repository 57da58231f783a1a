#!/bin/sh
# Installs what sklad needs from Debian 12's packages, and only what is missing.
#   scripts/setup.sh --run     what the program needs to be built and run (scripts/run.sh)
#   scripts/setup.sh [--test]  that, and what the tests, the fuzzers, the sanitizer build and the
#                              package check need (scripts/test.sh)
# Runs as root, or through sudo for a normal user whom sudo lets in without asking; anyone else
# is told what is missing and how to install it as root.
set -eu
export DEBIAN_FRONTEND=noninteractive
set_name=test
case "${1:-}" in
  --run) set_name=run ;;
  --test|"") ;;
  *) echo "usage: $0 [--run | --test]" >&2; exit 2 ;;
esac

# To build: the compiler and build tools, Qt's and the Firebird client's headers, the X
# libraries the application object watches the display with. To run: the embedded engine, Qt's
# own translations and the fonts the window is drawn with.
RUN_PKGS="
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-translations-l10n libxcb1-dev libx11-dev
  firebird-dev libfbclient2 firebird3.0-server-core
  fonts-liberation fonts-dejavu-core
"
# For the tests: GoogleTest; the private Firebird server and its tools; Qt's Firebird driver
# (the benchmark's peer); a display of their own with a window manager, and what drives and
# shoots it; the Russian locale the grids are looked at under; clang for the fuzzers and the
# sanitizers; cron for the nightly job's test; strace, to see what the server's setup hands its
# commands; python3 (the package's icons) and lintian for the package check; the X server's
# damage extension, with which the benchmark times the first pixels of a window's rows;
# clang-format, which the layout of the C++ files is checked with.
TEST_PKGS="
  libgtest-dev
  firebird3.0-server firebird3.0-utils libqt6sql6-ibase
  xvfb xauth openbox xdotool imagemagick x11-utils libxdamage-dev
  locales
  clang-14 libclang-rt-14-dev clang-format
  cron strace python3 lintian
"
PKGS=$RUN_PKGS
[ "$set_name" = run ] || PKGS="$RUN_PKGS $TEST_PKGS"

need=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need="$need $p"
done
# Numbers are shown as the user's locale writes them; the tests look at the grids under
# ru_RU.UTF-8 as well as C.
need_locale=""
if [ "$set_name" = test ]; then
  locale -a 2>/dev/null | grep -qix 'ru_RU\.utf-\?8' || need_locale="ru_RU.UTF-8"
fi
[ -n "$need$need_locale" ] || exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  here=$(cd "$(dirname "$0")" && pwd)
  arg=""
  [ "$set_name" = run ] && arg=" --run"
  if ! command -v sudo >/dev/null 2>&1; then
    why="sudo is not installed"
  elif ! sudo -n true 2>/dev/null; then
    # sudo would ask for a password, or refuse this user: no prompt here, the way out instead.
    why="sudo does not let $(id -un) in without a password"
  else
    why=""
    # sudo starts its command with an environment of its own: the front end is given again.
    SUDO="sudo -n env DEBIAN_FRONTEND=noninteractive"
  fi
  if [ -n "$why" ]; then
    echo "setup: missing:$need${need_locale:+ locale $need_locale}" >&2
    echo "setup: installing them needs root, and $why; run this as root:" >&2
    echo "  su -c '$here/setup.sh$arg'" >&2
    if command -v sudo >/dev/null 2>&1; then
      echo "or, where sudo may ask for your password, with it: sudo '$here/setup.sh$arg'" >&2
    fi
    exit 1
  fi
fi
if [ -n "$need" ]; then
  $SUDO apt-get update -q
  # firebird3.0-server asks for no SYSDBA password when installed non-interactively: Debian
  # makes a random one and keeps it in /etc/firebird/3.0/SYSDBA.password.
  $SUDO apt-get install -y -q --no-install-recommends $need
fi
if [ -n "$need_locale" ]; then
  $SUDO sed -i 's/^# *\(ru_RU\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^ru_RU\.UTF-8 UTF-8' /etc/locale.gen || echo 'ru_RU.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  $SUDO locale-gen
fi
