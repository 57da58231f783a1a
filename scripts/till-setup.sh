#!/bin/sh
# Points one till at the shop's store server: writes the till user's
# ~/.config/sklad/sklad.conf (or $XDG_CONFIG_HOME/sklad/sklad.conf), section [store]:
#   drive_c   where the program's "C:\dbase1\VARNOSTEL.GDB" lives: <server>[/<port>]:<folder>,
#             so the store file is <folder>/dbase1/VARNOSTEL.GDB on the server
#   password  the SYSDBA password the server was given
# Run as the user who works at the till (not root); the package installs it as sklad-till-setup:
#
#   sklad-till-setup --server storehost [--port 3050] [--drive-c /var/lib/firebird/3.0/data/sklad/C]
#
# The password is asked for (not shown) or taken from the environment variable
# SKLAD_PASSWORD. Before anything is written, sklad-db attaches to the store with these
# settings, as the program will; a refused login, a folder with no store, or a server that does
# not answer writes nothing and says which it was. The file is created readable by its owner
# alone (mode 0600) from its first byte: the program refuses a password that others can read.
set -eu
umask 077

SERVER=""
PORT=""
FOLDER=/var/lib/firebird/3.0/data/sklad/C

. "$(dirname "$0")/ask-hidden.sh"
die() { echo "sklad-till-setup: $*" >&2; exit 1; }

while [ $# -gt 0 ]; do
  case "$1" in
    --server) SERVER=${2:?}; shift ;;
    --port) PORT=${2:?}; shift ;;
    --drive-c) FOLDER=${2:?}; shift ;;
    -h|--help) sed -n '2,/^set -eu/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) die "unknown option $1 (see --help)" ;;
  esac
  shift
done
[ -n "$SERVER" ] || die "--server is needed (the store server's name or address)"
case "$SERVER" in *[!A-Za-z0-9.:_-]*|-*) die "--server takes a host name or an address" ;; esac
case "$PORT" in *[!0-9]*) die "--port takes a number" ;; esac
case "$FOLDER" in /*) ;; *) die "--drive-c takes the folder's absolute path on the server" ;; esac
case "$FOLDER" in *[\"\\[:cntrl:]]*) die "--drive-c must not hold quotes, backslashes or control characters" ;; esac
if [ "$(id -u)" -eq 0 ] && [ -z "${SKLAD_TILL_AS_ROOT:-}" ]; then
  die "run this as the till's user, not as root"
fi

if [ -n "${SKLAD_PASSWORD:-}" ]; then
  PASSWORD=$SKLAD_PASSWORD
else
  [ -r /dev/tty ] || die "no terminal to ask for the password: set SKLAD_PASSWORD"
  ask_hidden 'Store password (SYSDBA): ' PASSWORD
fi
[ -n "$PASSWORD" ] || die "the password is empty"
case "$PASSWORD" in
  *[[:space:][:cntrl:]\"\'\\\$\`]*) die "the password must not hold blanks or any of: \" ' \\ \$ \`" ;;
esac

if [ -n "$PORT" ]; then
  DRIVE_C="$SERVER/$PORT:$FOLDER"
  WHERE="$SERVER port $PORT"
  OPTIONS="--server $SERVER --port $PORT --drive-c $FOLDER"
else
  DRIVE_C="$SERVER:$FOLDER"
  WHERE="$SERVER port 3050"
  OPTIONS="--server $SERVER --drive-c $FOLDER"
fi

# The check: the store as the program will open it, through the same mapping of its drive C:.
# The package keeps its own copy of the store tool beside the program's folder (lib/sklad).
TOOL=${SKLAD_DB_TOOL:-}
if [ -z "$TOOL" ]; then
  TOOL="$(dirname "$0")/../lib/sklad/sklad-db"
  [ -x "$TOOL" ] || TOOL=$(command -v sklad-db || true)
fi
[ -n "$TOOL" ] && [ -x "$TOOL" ] || die "sklad-db not found: install the sklad package"
STATUS=0
ANSWER=$(SKLAD_DRIVE_C=$DRIVE_C ISC_PASSWORD=$PASSWORD "$TOOL" --check 2>&1) || STATUS=$?
case "$STATUS" in
  0) ;;
  3) die "the store server at $WHERE refused the login: wrong password. Nothing written." ;;
  4) die "no store database in $FOLDER/dbase1 on $SERVER (or the server may not open it): check --drive-c. Nothing written." ;;
  5) die "no Firebird server answers at $WHERE: check --server and --port, and that the server runs. Nothing written." ;;
  *) die "the store could not be checked: $ANSWER. Nothing written." ;;
esac

CONFIG_HOME=${XDG_CONFIG_HOME:-$HOME/.config}
DIR="$CONFIG_HOME/sklad"
FILE="$DIR/sklad.conf"
mkdir -p "$DIR"
chmod 0700 "$DIR"
# Written beside the file and renamed over it, so that a reader sees the old file or the new
# one, and the password is never in a file that others may read (umask 077 above).
TMP=$(mktemp "$DIR/.sklad.conf.XXXXXX")
trap 'rm -f "$TMP"' EXIT
{
  echo "[store]"
  # Quoted, so that no INI reader takes commas or semicolons in the value for syntax.
  printf 'drive_c="%s"\n' "$DRIVE_C"
  printf 'password="%s"\n' "$PASSWORD"
} >"$TMP"
chmod 0600 "$TMP"
mv "$TMP" "$FILE"
trap - EXIT
echo "sklad-till-setup: the store answers; $FILE written: drive_c=$DRIVE_C (password not shown)"
echo "sklad-till-setup: start \"Склад\" from the Office menu. Another user of this till: sklad-till-setup $OPTIONS"
