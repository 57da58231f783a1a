#!/bin/sh
# Sets up a shop's store server on Debian 12: the Firebird 3 server listening on the shop's
# network, the SYSDBA password, the store database, and the nightly backup and sweep.
# Run as root on the server:
#
#   sudo scripts/shop-server-setup.sh [options]
#
# The new SYSDBA password is asked for (twice, not shown) or taken from the environment
# variable SKLAD_SYSDBA_PASSWORD; it is never written to the screen or a log. The current one is
# read from Debian's /etc/firebird/3.0/SYSDBA.password (or SKLAD_SYSDBA_OLD_PASSWORD), and that
# file is brought up to date afterwards, as Debian's maintenance scripts and the nightly job
# expect (SKLAD_SYSDBA_FILE names another file; empty: none).
#
# Options (defaults in brackets):
#   --data-dir DIR     the store's drive C: on the server [/var/lib/firebird/3.0/data/sklad/C];
#                      the store file is DIR/dbase1/VARNOSTEL.GDB, and a till's drive_c is
#                      <server name>:DIR
#   --listen ADDRESS   RemoteBindAddress of the server [empty: every interface]
#   --host H --port P  how this script reaches the server [localhost, 3050]
#   --demo             fill the new store with the demo rows instead of leaving it empty
#   --backup-dir DIR   where the nightly backups go [/var/backups/sklad]
#   --owner USER       owner of the store's folders [firebird]; "" leaves them as they are
#   --no-install       do not install the Debian packages
#   --no-config        do not touch /etc/firebird or restart the service
#   --no-cron          do not install the nightly job
#   --nightly          run the nightly job now: backup (gbak), then sweep (gfix -sweep), and keep
#                      the last 14 backups. The cron job calls the script with this option.
#
# Setting up again is safe: an existing store database is left as it is.
set -eu
umask 077

DATA_DIR=/var/lib/firebird/3.0/data/sklad/C
LISTEN=""
HOST=localhost
PORT=3050
DEMO=0
BACKUP_DIR=/var/backups/sklad
OWNER=firebird
INSTALL=1
CONFIG=1
CRON=1
NIGHTLY=0
FB_CONF_DIR=/etc/firebird/3.0
SYSDBA_FILE=${SKLAD_SYSDBA_FILE-$FB_CONF_DIR/SYSDBA.password}
SELF_DIR=$(cd "$(dirname "$0")" && pwd)

. "$SELF_DIR/ask-hidden.sh"
die() { echo "shop-server-setup: $*" >&2; exit 1; }
say() { echo "shop-server-setup: $*"; }

while [ $# -gt 0 ]; do
  case "$1" in
    --data-dir) DATA_DIR=${2:?}; shift ;;
    --listen) LISTEN=${2?}; shift ;;
    --host) HOST=${2:?}; shift ;;
    --port) PORT=${2:?}; shift ;;
    --demo) DEMO=1 ;;
    --backup-dir) BACKUP_DIR=${2:?}; shift ;;
    --owner) OWNER=${2?}; shift ;;
    --no-install) INSTALL=0 ;;
    --no-config) CONFIG=0 ;;
    --no-cron) CRON=0 ;;
    --nightly) NIGHTLY=1 ;;
    -h|--help) sed -n '2,/^set -eu/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) die "unknown option $1 (see --help)" ;;
  esac
  shift
done
case "$PORT" in *[!0-9]*|"") die "--port takes a number" ;; esac
case "$DATA_DIR" in /*) ;; *) die "--data-dir takes an absolute path" ;; esac
STORE="$DATA_DIR/dbase1/VARNOSTEL.GDB"
REMOTE="$HOST/$PORT:$STORE"

# The value of KEY in a shell-style settings file, quotes removed; the file is read, not run.
file_value() {
  sed -n "s/^[[:space:]]*$1[[:space:]]*=[[:space:]]*//p" "$2" | tail -n1 | sed 's/^"\(.*\)"$/\1/; s/^'"'"'\(.*\)'"'"'$/\1/'
}

# The current SYSDBA password, into OLD_PASSWORD.
read_old_password() {
  if [ -n "${SKLAD_SYSDBA_OLD_PASSWORD:-}" ]; then
    OLD_PASSWORD=$SKLAD_SYSDBA_OLD_PASSWORD
  elif [ -n "$SYSDBA_FILE" ] && [ -r "$SYSDBA_FILE" ]; then
    OLD_PASSWORD=$(file_value ISC_PASSWORD "$SYSDBA_FILE")
  else
    die "the current SYSDBA password is unknown: set SKLAD_SYSDBA_OLD_PASSWORD"
  fi
  [ -n "$OLD_PASSWORD" ] || die "the current SYSDBA password is empty"
}

# The new SYSDBA password, into NEW_PASSWORD: from the environment or asked for twice, unseen.
read_new_password() {
  if [ -n "${SKLAD_SYSDBA_PASSWORD:-}" ]; then
    NEW_PASSWORD=$SKLAD_SYSDBA_PASSWORD
    return
  fi
  [ -r /dev/tty ] || die "no terminal to ask for the SYSDBA password: set SKLAD_SYSDBA_PASSWORD"
  ask_hidden 'New SYSDBA password: ' NEW_PASSWORD
  again=''
  ask_hidden 'Again: ' again
  [ "$NEW_PASSWORD" = "$again" ] || die "the two passwords differ"
  unset again
}

check_new_password() {
  [ ${#NEW_PASSWORD} -ge 8 ] || die "the SYSDBA password needs at least 8 characters"
  # Kept out: blanks and the characters that shell-style settings files (Debian's
  # SYSDBA.password, read by its maintenance scripts) would take as quoting or expansion.
  case "$NEW_PASSWORD" in
    *[[:space:][:cntrl:]\"\'\\\$\`]*) die "the SYSDBA password must not hold blanks or any of: \" ' \\ \$ \`" ;;
  esac
}

# SQL on the server as SYSDBA, from stdin; the password travels in the environment, which other
# users cannot read, never on a command line.
isql_as() { # PASSWORD DATABASE
  ISC_USER=SYSDBA ISC_PASSWORD=$1 isql-fb -q -b "$2"
}

# A text as an SQL string literal: quotes doubled.
sql_literal() {
  printf "'%s'" "$(printf '%s' "$1" | sed "s/'/''/g")"
}

nightly() {
  read_old_password
  mkdir -p "$BACKUP_DIR"
  chmod 0700 "$BACKUP_DIR"
  stamp=$(date +%Y%m%d-%H%M%S)
  file="$BACKUP_DIR/VARNOSTEL-$stamp.fbk"
  # gbak reads every record, so it also removes old row versions that no transaction needs.
  ISC_USER=SYSDBA ISC_PASSWORD=$OLD_PASSWORD gbak -b "$REMOTE" "$file.part"
  mv "$file.part" "$file"
  ISC_USER=SYSDBA ISC_PASSWORD=$OLD_PASSWORD gfix -sweep "$REMOTE"
  # Keep the last 14 backups.
  ls -1t "$BACKUP_DIR"/VARNOSTEL-*.fbk 2>/dev/null | tail -n +15 | while IFS= read -r old; do rm -f "$old"; done
  say "backup $file written, sweep done"
}

if [ "$NIGHTLY" -eq 1 ]; then
  nightly
  exit 0
fi

if [ "$(id -u)" -ne 0 ] && { [ "$INSTALL" -eq 1 ] || [ "$CONFIG" -eq 1 ] || [ "$CRON" -eq 1 ]; }; then
  die "run as root (or with --no-install --no-config --no-cron)"
fi

# The new password first, so that nobody has to wait through the installation to be asked.
read_new_password
check_new_password

# 1. Packages. The server package asks for no password here: Debian then makes a random one and
#    keeps it in /etc/firebird/3.0/SYSDBA.password, which step 3 replaces.
if [ "$INSTALL" -eq 1 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends firebird3.0-server firebird3.0-utils
fi
command -v isql-fb >/dev/null || die "isql-fb not found: install firebird3.0-utils"

# 2. Listen on the shop's network, not only on localhost as Debian ships it.
if [ "$CONFIG" -eq 1 ]; then
  conf="$FB_CONF_DIR/firebird.conf"
  [ -f "$conf" ] || die "$conf not found"
  if grep -q '^[[:space:]]*RemoteBindAddress' "$conf"; then
    sed -i "s|^[[:space:]]*RemoteBindAddress.*|RemoteBindAddress = $LISTEN|" "$conf"
  else
    printf 'RemoteBindAddress = %s\n' "$LISTEN" >>"$conf"
  fi
  if grep -q '^[[:space:]]*RemoteServicePort' "$conf" || [ "$PORT" != 3050 ]; then
    sed -i '/^[[:space:]]*RemoteServicePort/d' "$conf"
    printf 'RemoteServicePort = %s\n' "$PORT" >>"$conf"
  fi
  if command -v systemctl >/dev/null && [ -d /run/systemd/system ]; then
    systemctl enable firebird3.0 >/dev/null 2>&1 || true
    systemctl restart firebird3.0
  else
    service firebird3.0 restart
  fi
  # Wait until the server answers (any answer but a network failure will do).
  i=0
  while :; do
    answer=$(isql_as "" "$HOST/$PORT:/nonexistent.fdb" </dev/null 2>&1 || true)
    case "$answer" in
      *"network request"*|*"Failed to establish"*) ;;
      *) break ;;
    esac
    i=$((i + 1)); [ $i -lt 30 ] || die "the Firebird server does not answer on $HOST/$PORT"; sleep 1
  done
fi

# 3. The current password: Debian's file exists once the server package is installed.
read_old_password

# 4. The store database, created by the server itself so that the server's user owns the file.
mkdir -p "$DATA_DIR/dbase1"
if [ -n "$OWNER" ]; then
  chown "$OWNER:$OWNER" "$DATA_DIR" "$DATA_DIR/dbase1"
  chmod 0770 "$DATA_DIR" "$DATA_DIR/dbase1"
fi
if [ -e "$STORE" ]; then
  say "the store database $STORE exists: left as it is"
else
  tool=${SKLAD_DB_TOOL:-$(command -v sklad-db || true)}
  schema="$SELF_DIR/../data/store.sql"
  demo="$SELF_DIR/../data/demo.sql"
  if [ -n "$tool" ] && [ -x "$tool" ]; then
    # sklad-db carries the schema and the demo rows; it takes the password from ISC_PASSWORD.
    ISC_USER=SYSDBA ISC_PASSWORD=$OLD_PASSWORD "$tool" --demo --database "$REMOTE"
    if [ "$DEMO" -eq 0 ]; then
      printf 'DELETE FROM PRODUCTION;\nDELETE FROM TOVARY;\nDELETE FROM POSTAVSC;\nCOMMIT;\n' |
        isql_as "$OLD_PASSWORD" "$REMOTE"
    fi
  elif [ -f "$schema" ]; then
    { printf "SET SQL DIALECT 3;\nCREATE DATABASE %s PAGE_SIZE 16384 DEFAULT CHARACTER SET WIN1251;\n" "$(sql_literal "$REMOTE")"
      cat "$schema"
      if [ "$DEMO" -eq 1 ] && [ -f "$demo" ]; then cat "$demo"; fi
      printf "COMMIT;\n"
    } | ISC_USER=SYSDBA ISC_PASSWORD=$OLD_PASSWORD isql-fb -q -b -ch UTF8
  else
    die "neither sklad-db nor data/store.sql found to create the store database"
  fi
  say "the store database $STORE created"
fi

# 5. The SYSDBA password, through the server, then checked by logging in with it.
if [ "$OLD_PASSWORD" != "$NEW_PASSWORD" ]; then
  printf 'ALTER USER SYSDBA PASSWORD %s;\nCOMMIT;\n' "$(sql_literal "$NEW_PASSWORD")" | isql_as "$OLD_PASSWORD" "$REMOTE"
fi
tables=$(printf "SET HEADING OFF;\nSELECT COUNT(*) FROM RDB\$RELATIONS WHERE RDB\$RELATION_NAME IN ('PRODUCTION', 'TOVARY', 'POSTAVSC');\n" |
         isql_as "$NEW_PASSWORD" "$REMOTE" | tr -d '[:space:]')
[ "$tables" = 3 ] || die "the store database does not answer with the new password as it should"
if [ -n "$SYSDBA_FILE" ] && [ -f "$SYSDBA_FILE" ]; then
  # Debian's maintenance scripts read the password from there: keep it in step, never readable
  # by others, replaced in one rename.
  tmp="$SYSDBA_FILE.new"
  sed "s|^[[:space:]]*ISC_PASSWORD[[:space:]]*=.*|ISC_PASSWORD=\"__SKLAD_NEW__\"|" "$SYSDBA_FILE" >"$tmp"
  escaped=$(printf '%s' "$NEW_PASSWORD" | sed 's/[\\&|]/\\&/g')
  sed -i "s|__SKLAD_NEW__|$escaped|" "$tmp"
  chown --reference="$SYSDBA_FILE" "$tmp"
  chmod --reference="$SYSDBA_FILE" "$tmp"
  mv "$tmp" "$SYSDBA_FILE"
fi
say "SYSDBA password set"

# 6. The nightly job: backup, then sweep, after the tills are closed for the night.
if [ "$CRON" -eq 1 ]; then
  install -m 0700 "$0" /usr/local/sbin/sklad-shop-server
  cat >/etc/cron.d/sklad-store <<CRON
# The store database: backup and sweep every night, after the tills have been closed.
30 2 * * * root /usr/local/sbin/sklad-shop-server --nightly --host $HOST --port $PORT --data-dir $DATA_DIR --backup-dir $BACKUP_DIR >>/var/log/sklad-nightly.log 2>&1
CRON
  chmod 0644 /etc/cron.d/sklad-store
  say "nightly backup and sweep at 02:30 into $BACKUP_DIR"
fi

say "done. Each till: scripts/till-setup.sh --server $(hostname -f 2>/dev/null || hostname) --drive-c $DATA_DIR"
