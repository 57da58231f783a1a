#!/bin/sh
# Installs everything sklad needs to build, run and test, from Debian 12's packages.
# Runs as root (CI) or through sudo for a normal user.
set -eu
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
PKGS="
  build-essential cmake ninja-build pkg-config python3
  qt6-base-dev qt6-base-dev-tools libqt6sql6-ibase qt6-translations-l10n
  libgtest-dev libgmock-dev libbenchmark-dev
  firebird-dev libfbclient2 firebird3.0-server-core firebird3.0-server firebird3.0-utils
  fonts-liberation fonts-dejavu-core
  xvfb xauth openbox xdotool imagemagick x11-utils
  clang-14 libclang-rt-14-dev
"
need=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need="$need $p"
done
if [ -n "$need" ]; then
  $SUDO apt-get update -q
  # firebird3.0-server asks for a SYSDBA password; keep it non-interactive.
  $SUDO apt-get install -y -q --no-install-recommends $need
fi
