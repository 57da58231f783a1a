#!/bin/sh
# Sets up everything, builds, creates the demo store database when it is missing, and starts
# the program on it.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build.sh
./build/bin/sklad-db --demo --if-missing
exec ./build/bin/sklad
