#!/bin/sh
# Installs everything sklad needs to build, run and test, from Debian 12's packages.
# Runs as root (CI), or through sudo for a normal user who has it; a normal user without sudo is
# told to run it as root.
set -eu
export DEBIAN_FRONTEND=noninteractive
PKGS="
  build-essential cmake ninja-build pkg-config python3
  qt6-base-dev qt6-base-dev-tools libqt6sql6-ibase qt6-translations-l10n libxcb1-dev libx11-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  firebird-dev libfbclient2 firebird3.0-server-core firebird3.0-server firebird3.0-utils
  fonts-liberation fonts-dejavu-core
  xvfb xauth openbox xdotool imagemagick x11-utils locales
  clang-14 libclang-rt-14-dev
  cron lintian strace
"
need=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need="$need $p"
done
# Numbers are shown as the user's locale writes them; the tests look at the grids under
# ru_RU.UTF-8 as well as C.
need_locale=""
locale -a 2>/dev/null | grep -qix 'ru_RU\.utf-\?8' || need_locale="ru_RU.UTF-8"
[ -n "$need$need_locale" ] || exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    SUDO="sudo"
  else
    here=$(cd "$(dirname "$0")" && pwd)
    echo "setup: missing:$need $need_locale" >&2
    echo "setup: installing them needs root, and sudo is not installed; run this as root:" >&2
    echo "  su -c '$here/setup.sh'" >&2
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
