#!/bin/sh
# Sets up a shop's store server on Debian 12: the Firebird 3 server listening on the shop's
# network, the SYSDBA password, the store database, and the nightly backup and sweep.
# Run as root on the server (su -c, or sudo where it is installed):
#
#   scripts/shop-server-setup.sh [options]
#
# Everything is checked before anything is changed: the options, the new password, the Debian
# packages (installed when missing), the port (free, or already the Firebird server's) and the
# store folder's parents (the server's user must be able to reach them). Setting up again over
# an earlier setup is safe: an existing store database is left as it is.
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
#                      <server name>:DIR. Folders that are missing, parents included, are made
#                      for the server's user (mode 0770)
#   --listen ADDRESS   RemoteBindAddress of the server [empty: every interface]
#   --host H --port P  how this script and the nightly job reach the server [localhost, 3050];
#                      the server is configured to listen on port P
#   --demo             fill the new store with the demo rows instead of leaving it empty
#   --backup-dir DIR   where the nightly backups go [/var/backups/sklad]
#   --owner USER       the server's user, owner of the store's folders [firebird]; "" leaves
#                      the folders as they are and checks nobody's access to them
#   --no-install       do not install missing Debian packages (then they must be there)
#   --no-config        do not touch /etc/firebird or restart the service
#   --no-nightly       do not install the nightly job (--no-cron is the same)
#   --status           say when the nightly job last ran, where its backup is, and whether it
#                      succeeded (sklad-nightly --status)
#
# The nightly job is /usr/local/sbin/sklad-nightly with its settings in /etc/sklad/nightly.conf,
# run every day at 02:30 by a systemd timer (sklad-nightly.timer) where systemd runs, otherwise
# by cron (/etc/cron.d/sklad-nightly, cron installed when missing). The setup runs it once.
set -eu
umask 077

DATA_DIR=/var/lib/firebird/3.0/data/sklad/C
LISTEN=""
HOST=localhost
PORT=3050
PORT_GIVEN=0
DEMO=0
BACKUP_DIR=/var/backups/sklad
OWNER=firebird
INSTALL=1
CONFIG=1
NIGHTLY=1
FB_CONF_DIR=/etc/firebird/3.0
SYSDBA_FILE=${SKLAD_SYSDBA_FILE-$FB_CONF_DIR/SYSDBA.password}
SELF_DIR=$(cd "$(dirname "$0")" && pwd)
JOB=/usr/local/sbin/sklad-nightly
JOB_CONF_DIR=/etc/sklad
JOB_CONF=$JOB_CONF_DIR/nightly.conf
JOB_STATUS=/var/lib/sklad/nightly.status
CRON_FILE=/etc/cron.d/sklad-nightly
UNIT_DIR=/etc/systemd/system
AT_HOUR=2
AT_MINUTE=30

. "$SELF_DIR/ask-hidden.sh"
die() { echo "shop-server-setup: $*" >&2; exit 1; }
say() { echo "shop-server-setup: $*"; }

# The options as given, for the closing hint (none of them is secret).
GIVEN=""
for a in "$@"; do
  case "$a" in
    ""|*[!A-Za-z0-9_./:@=,+-]*) GIVEN="$GIVEN '$(printf '%s' "$a" | sed "s/'/'\\\\''/g")'" ;;
    *) GIVEN="$GIVEN $a" ;;
  esac
done

while [ $# -gt 0 ]; do
  case "$1" in
    --data-dir) DATA_DIR=${2:?}; shift ;;
    --listen) LISTEN=${2?}; shift ;;
    --host) HOST=${2:?}; shift ;;
    --port) PORT=${2:?}; PORT_GIVEN=1; shift ;;
    --demo) DEMO=1 ;;
    --backup-dir) BACKUP_DIR=${2:?}; shift ;;
    --owner) OWNER=${2?}; shift ;;
    --no-install) INSTALL=0 ;;
    --no-config) CONFIG=0 ;;
    --no-nightly|--no-cron) NIGHTLY=0 ;;
    --status)
      [ -x "$JOB" ] || die "no nightly job is installed ($JOB)"
      exec "$JOB" --status ;;
    -h|--help) sed -n '2,/^set -eu/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) die "unknown option $1 (see --help)" ;;
  esac
  shift
done
case "$PORT" in *[!0-9]*|"") die "--port takes a number" ;; esac
[ "$PORT" -ge 1 ] && [ "$PORT" -le 65535 ] || die "--port takes a number from 1 to 65535"
case "$HOST" in *[!A-Za-z0-9.:_-]*|-*) die "--host takes a host name or an address" ;; esac
case "$LISTEN" in *[!A-Za-z0-9.:_-]*|-*) die "--listen takes a host name or an address" ;; esac
for dir in "$DATA_DIR" "$BACKUP_DIR"; do
  case "$dir" in /*) ;; *) die "--data-dir and --backup-dir take absolute paths" ;; esac
  case "$dir" in *[[:cntrl:]\"\'\\]*) die "$dir: folders must not hold quotes, backslashes or control characters" ;; esac
done
DATA_DIR=$(printf '%s' "$DATA_DIR" | sed 's|/*$||')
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

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
systemd_runs() { [ -d /run/systemd/system ]; }

# The nearest folder of PATH that exists (PATH itself when it does).
existing_part() {
  d=$1
  while [ ! -e "$d" ]; do d=$(dirname "$d"); done
  printf '%s' "$d"
}

# Whether the server's user can reach folder D (search every folder from / down to it). Before
# the server package has made that user, only what others may do counts.
reachable_by_owner() { # D
  if id "$OWNER" >/dev/null 2>&1; then
    runuser -u "$OWNER" -- test -x "$1"
  else
    d=$1
    while :; do
      case "$(stat -c %A "$d")" in ?????????x|?????????t) ;; *) return 1 ;; esac
      [ "$d" = / ] && return 0
      d=$(dirname "$d")
    done
  fi
}

# Makes folder D and every missing parent, top down, each owned by the server's user and closed
# to others (mode 0770, whatever the umask), as Debian's own data folder is.
make_folders() { # D
  missing=""
  d=$1
  while [ ! -e "$d" ]; do missing="$d${missing:+
$missing}"; d=$(dirname "$d"); done
  [ -n "$missing" ] || return 0
  old_ifs=$IFS
  IFS='
'
  for m in $missing; do
    mkdir "$m"
    if [ -n "$OWNER" ]; then
      chown "$OWNER:$OWNER" "$m"
      chmod 0770 "$m"
    fi
  done
  IFS=$old_ifs
}

# The listener on the port, as "<user> <command> <pid>" lines; empty when it is free.
port_holders() {
  ss -Hltnp "sport = :$PORT" 2>/dev/null | grep -o 'pid=[0-9]*' | cut -d= -f2 | sort -u |
    while IFS= read -r pid; do
      printf '%s %s %s\n' "$(ps -o user= -p "$pid" | tr -d ' ')" "$(ps -o comm= -p "$pid")" "$pid"
    done
}

# ---- Checks. Nothing is changed before they have all passed.
if [ "$(id -u)" -ne 0 ] && { [ "$INSTALL" -eq 1 ] || [ "$CONFIG" -eq 1 ] || [ "$NIGHTLY" -eq 1 ]; }; then
  die "run as root: su -c '$0$GIVEN' (or with --no-install --no-config --no-nightly)"
fi

# The new password first, so that nobody has to wait through the installation to be asked.
read_new_password
check_new_password

# What makes the store: sklad-db (the package) or the schema of the source tree.
TOOL=${SKLAD_DB_TOOL:-$(command -v sklad-db || true)}
SCHEMA="$SELF_DIR/../data/store.sql"
DEMO_ROWS="$SELF_DIR/../data/demo.sql"
if [ ! -e "$STORE" ] && { [ -z "$TOOL" ] || [ ! -x "$TOOL" ]; } && [ ! -f "$SCHEMA" ]; then
  die "neither sklad-db (install the sklad package) nor data/store.sql found to create the store database"
fi
if [ "$NIGHTLY" -eq 1 ] && [ ! -f "$SELF_DIR/shop-nightly.sh" ]; then
  die "$SELF_DIR/shop-nightly.sh, the nightly job, is missing"
fi

# Packages.
NEED=""
for p in firebird3.0-server firebird3.0-utils; do installed "$p" || NEED="$NEED $p"; done
if [ "$NIGHTLY" -eq 1 ] && ! systemd_runs; then
  installed cron || NEED="$NEED cron"
fi
if [ -n "$NEED" ] && [ "$INSTALL" -eq 0 ]; then
  die "missing Debian packages:$NEED (install them, or leave out --no-install)"
fi

# The port: free, or already the Firebird server's (a setup run again).
if [ "$CONFIG" -eq 1 ]; then
  command -v ss >/dev/null || die "ss not found (package iproute2): cannot check the port"
  holders=$(port_holders)
  while read -r user comm pid; do
    [ -n "$pid" ] || continue
    if [ "$comm" != firebird ] || { [ -n "$OWNER" ] && [ "$user" != "$OWNER" ]; }; then
      die "port $PORT is taken by $comm (pid $pid, user $user), not by the Firebird server: choose another with --port"
    fi
  done <<HOLDERS
$holders
HOLDERS
fi

# The store folder's parents: they must be folders the server's user can reach (the store's
# own folder is made the server's user's below).
if [ -n "$OWNER" ]; then
  top=$(existing_part "$(dirname "$DATA_DIR")")
  [ -d "$top" ] || die "$top is not a folder: $DATA_DIR cannot be made"
  reachable_by_owner "$top" ||
    die "the server's user $OWNER cannot reach $top (mode $(stat -c %a "$top") $(stat -c %U:%G "$top"), or a folder above it): choose another --data-dir, or open it to $OWNER"
fi

# ---- 1. Packages. The server package asks for no password here: Debian then makes a random one
#    and keeps it in /etc/firebird/3.0/SYSDBA.password, which step 5 replaces.
if [ -n "$NEED" ]; then
  say "installing$NEED"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends $NEED
fi
for tool in isql-fb gbak gfix; do
  command -v "$tool" >/dev/null || die "$tool not found: install firebird3.0-utils"
done

# ---- 2. Listen on the shop's network, not only on localhost as Debian ships it.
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
  if systemd_runs; then
    systemctl enable firebird3.0 >/dev/null 2>&1 || true
    systemctl restart firebird3.0
  else
    service firebird3.0 restart >/dev/null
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
  say "the Firebird server listens on ${LISTEN:-every interface}, port $PORT"
fi

# ---- 3. The current password: Debian's file exists once the server package is installed.
read_old_password

# ---- 4. The store database, created by the server itself so that the server's user owns it.
make_folders "$DATA_DIR/dbase1"
if [ -n "$OWNER" ]; then
  chown "$OWNER:$OWNER" "$DATA_DIR" "$DATA_DIR/dbase1"
  chmod 0770 "$DATA_DIR" "$DATA_DIR/dbase1"
fi
if [ -e "$STORE" ]; then
  say "the store database $STORE exists: left as it is"
else
  if [ -n "$TOOL" ] && [ -x "$TOOL" ]; then
    # sklad-db carries the schema and the demo rows; it takes the password from ISC_PASSWORD.
    ISC_USER=SYSDBA ISC_PASSWORD=$OLD_PASSWORD "$TOOL" --demo --database "$REMOTE" >/dev/null
    if [ "$DEMO" -eq 0 ]; then
      printf 'DELETE FROM PRODUCTION;\nDELETE FROM TOVARY;\nDELETE FROM POSTAVSC;\nCOMMIT;\n' |
        isql_as "$OLD_PASSWORD" "$REMOTE"
    fi
  else
    { printf "SET SQL DIALECT 3;\nCREATE DATABASE %s PAGE_SIZE 16384 DEFAULT CHARACTER SET WIN1251;\n" "$(sql_literal "$REMOTE")"
      cat "$SCHEMA"
      if [ "$DEMO" -eq 1 ] && [ -f "$DEMO_ROWS" ]; then cat "$DEMO_ROWS"; fi
      printf "COMMIT;\n"
    } | ISC_USER=SYSDBA ISC_PASSWORD=$OLD_PASSWORD isql-fb -q -b -ch UTF8
  fi
  say "the store database $STORE created"
fi

# ---- 5. The SYSDBA password, through the server, then checked by logging in with it.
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

# ---- 6. The nightly job: backup, then sweep, after the tills are closed for the night.
if [ "$NIGHTLY" -eq 1 ]; then
  [ -n "$SYSDBA_FILE" ] && [ -f "$SYSDBA_FILE" ] ||
    die "the nightly job reads the SYSDBA password from Debian's $FB_CONF_DIR/SYSDBA.password, which is missing"
  at=$(printf '%02d:%02d' "$AT_HOUR" "$AT_MINUTE")
  mkdir -p "$(dirname "$JOB")"
  install -m 0755 "$SELF_DIR/shop-nightly.sh" "$JOB"
  if systemd_runs; then
    SCHEDULE="systemd timer sklad-nightly.timer, every day at $at"
  else
    SCHEDULE="cron ($CRON_FILE), every day at $at"
  fi
  mkdir -p "$JOB_CONF_DIR"
  chmod 0755 "$JOB_CONF_DIR"
  tmp=$(mktemp "$JOB_CONF_DIR/.nightly.conf.XXXXXX")
  {
    echo "# The nightly job's settings, written by shop-server-setup.sh; read by $JOB."
    echo "store=$REMOTE"
    echo "backup_dir=$BACKUP_DIR"
    echo "keep=14"
    echo "status_file=$JOB_STATUS"
    echo "sysdba_file=$SYSDBA_FILE"
    echo "schedule=$SCHEDULE"
  } >"$tmp"
  chmod 0600 "$tmp"
  mv "$tmp" "$JOB_CONF"
  if systemd_runs; then
    cat >"$UNIT_DIR/sklad-nightly.service" <<UNIT
[Unit]
Description=Backup and sweep of the sklad store database
After=firebird3.0.service

[Service]
Type=oneshot
ExecStart=$JOB
UNIT
    cat >"$UNIT_DIR/sklad-nightly.timer" <<UNIT
[Unit]
Description=Backup and sweep of the sklad store database, every night

[Timer]
OnCalendar=*-*-* $at:00
Persistent=true

[Install]
WantedBy=timers.target
UNIT
    chmod 0644 "$UNIT_DIR/sklad-nightly.service" "$UNIT_DIR/sklad-nightly.timer"
    systemctl daemon-reload
    systemctl enable --now sklad-nightly.timer >/dev/null
    rm -f "$CRON_FILE"
  else
    tmp=$(mktemp /etc/cron.d/.sklad-nightly.XXXXXX)
    cat >"$tmp" <<CRON
# The store database: backup and sweep every night, after the tills have been closed.
# The job logs to the system log (tag sklad-nightly); sklad-nightly --status tells the outcome.
$AT_MINUTE $AT_HOUR * * * root $JOB
CRON
    chmod 0644 "$tmp"
    mv "$tmp" "$CRON_FILE"
    # cron must run for the entry to mean anything.
    if ! pidof cron >/dev/null; then
      service cron start >/dev/null 2>&1 || true
      pidof cron >/dev/null || die "cron does not run, so the nightly job would never run: start it (service cron start)"
    fi
  fi
  # What an earlier version of this setup installed.
  rm -f /etc/cron.d/sklad-store /usr/local/sbin/sklad-shop-server
  # A first run now, as the scheduler will run it: in a bare environment.
  if env -i HOME=/root LOGNAME=root SHELL=/bin/sh PATH=/usr/bin:/bin "$JOB" >/dev/null 2>&1; then
    say "nightly backup and sweep: $SCHEDULE, into $BACKUP_DIR; a first backup was made now"
  else
    "$JOB" --status >&2 || true
    die "the nightly job failed on its first run (above); it is scheduled: $SCHEDULE"
  fi
fi

SERVER_NAME=$LISTEN
case "$SERVER_NAME" in ""|0.0.0.0|::) SERVER_NAME=$(hostname -f 2>/dev/null || hostname) ;; esac
TILL_PORT=""
if [ "$PORT_GIVEN" -eq 1 ] || [ "$PORT" != 3050 ]; then TILL_PORT=" --port $PORT"; fi
say "done. Each till, as its user: sklad-till-setup --server $SERVER_NAME$TILL_PORT --drive-c $DATA_DIR"
say "to set up again with the same options: $0$GIVEN"
