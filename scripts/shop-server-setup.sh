#!/bin/sh
# Sets up a shop's store server on Debian 12: the Firebird 3 server listening on the shop's
# network, the store database with a login of its own, and the nightly backup and sweep.
# Run as root on the server (su -c, or sudo where it is installed); the sklad-server package
# installs it as sklad-server-setup:
#
#   sklad-server-setup [options]
#
# Everything is checked before anything is changed: the options, the new password, the Debian
# packages (installed when missing), the port (free, or already the Firebird server's) and the
# store folder's parents (the server's user must be able to reach them). Setting up again over
# an earlier setup is safe: an existing store database is left as it is.
#
# The store is its own security database (SecurityDatabase in its entry of databases.conf): the
# SYSDBA password the tills are given opens the store and nothing else on the server, and the
# server's own SYSDBA password, Debian's, is left as it is. The store's password is asked for
# (twice, not shown) or taken from the environment variable SKLAD_SYSDBA_PASSWORD; it is never
# written to the screen, a log or a command line. It is kept for the nightly job in
# /etc/sklad/store.password (root's alone; SKLAD_STORE_PASSWORD_FILE names another file, empty:
# none). The server's SYSDBA password, which creates the store, is read from Debian's
# /etc/firebird/3.0/SYSDBA.password (SKLAD_SYSDBA_FILE names another file; or
# SKLAD_SYSDBA_OLD_PASSWORD). The Firebird settings are those of $FIREBIRD when it is set,
# otherwise /etc/firebird/3.0.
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
#   --no-config        do not change where the server listens, nor start or restart it (the
#                      store's entry in databases.conf is still written: it needs no restart)
#   --no-nightly       do not install the nightly job (--no-cron is the same)
#   --status           say when the nightly job last ran, where its backup is, and whether it
#                      succeeded (sklad-nightly --status)
#
# The nightly job, /usr/sbin/sklad-nightly, comes with the package, as its systemd timer
# (sklad-nightly.timer) and its cron entry (/etc/cron.d/sklad-nightly, used where systemd does
# not run; cron installed and started when missing); both do nothing until this setup has
# written the job's settings, /etc/sklad/nightly.conf. The setup then runs it once.
#
# The server is restarted only when its settings (firebird.conf) had to change.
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
FB_CONF_DIR=${FIREBIRD:-/etc/firebird/3.0}
SYSDBA_FILE=${SKLAD_SYSDBA_FILE-/etc/firebird/3.0/SYSDBA.password}
STORE_PASSWORD_FILE=${SKLAD_STORE_PASSWORD_FILE-/etc/sklad/store.password}
SELF_DIR=$(cd "$(dirname "$0")" && pwd)
JOB=${SKLAD_NIGHTLY_JOB:-/usr/sbin/sklad-nightly}
JOB_CONF_DIR=/etc/sklad
JOB_CONF=$JOB_CONF_DIR/nightly.conf
JOB_STATUS=/var/lib/sklad/nightly.status
CRON_FILE=/etc/cron.d/sklad-nightly
AT_HOUR=2
AT_MINUTE=30

. "$(dirname "$0")/ask-hidden.sh"
die() { echo "sklad-server-setup: $*" >&2; exit 1; }
say() { echo "sklad-server-setup: $*"; }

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

# The server's SYSDBA password, into OLD_PASSWORD.
read_old_password() {
  if [ -n "${SKLAD_SYSDBA_OLD_PASSWORD:-}" ]; then
    OLD_PASSWORD=$SKLAD_SYSDBA_OLD_PASSWORD
  elif [ -n "$SYSDBA_FILE" ] && [ -r "$SYSDBA_FILE" ]; then
    OLD_PASSWORD=$(file_value ISC_PASSWORD "$SYSDBA_FILE")
  else
    die "the server's SYSDBA password is unknown: set SKLAD_SYSDBA_OLD_PASSWORD"
  fi
  [ -n "$OLD_PASSWORD" ] || die "the server's SYSDBA password is empty"
}

# The store's SYSDBA password, into NEW_PASSWORD: from the environment or asked for twice, unseen.
read_new_password() {
  if [ -n "${SKLAD_SYSDBA_PASSWORD:-}" ]; then
    NEW_PASSWORD=$SKLAD_SYSDBA_PASSWORD
    return
  fi
  [ -r /dev/tty ] || die "no terminal to ask for the SYSDBA password: set SKLAD_SYSDBA_PASSWORD"
  ask_hidden "The store's SYSDBA password (the tills'): " NEW_PASSWORD
  again=''
  ask_hidden 'Again: ' again
  [ "$NEW_PASSWORD" = "$again" ] || die "the two passwords differ"
  unset again
}

check_new_password() {
  [ ${#NEW_PASSWORD} -ge 8 ] || die "the SYSDBA password needs at least 8 characters"
  # Kept out: blanks and the characters that shell-style settings files (the nightly job's
  # password file, a till's settings) would take as quoting or expansion.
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

# What makes the store: sklad-db (the sklad-server package) or the schema of the source tree.
TOOL=${SKLAD_DB_TOOL:-$(command -v sklad-db || true)}
SCHEMA="$SELF_DIR/../data/store.sql"
DEMO_ROWS="$SELF_DIR/../data/demo.sql"
if [ ! -e "$STORE" ] && { [ -z "$TOOL" ] || [ ! -x "$TOOL" ]; } && [ ! -f "$SCHEMA" ]; then
  die "neither sklad-db (install the sklad-server package) nor data/store.sql found to create the store database"
fi
if [ "$NIGHTLY" -eq 1 ] && [ ! -x "$JOB" ]; then
  die "$JOB, the nightly job, is missing: install the sklad-server package (or use --no-nightly)"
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

# ---- 2. Listen on the shop's network, not only on localhost as Debian ships it. The settings
#    are rewritten, and the server restarted, only when they change: a restart fails the posts
#    in flight on every till.
if [ "$CONFIG" -eq 1 ]; then
  conf="$FB_CONF_DIR/firebird.conf"
  [ -f "$conf" ] || die "$conf not found"
  tmp=$(mktemp "$conf.XXXXXX")
  if grep -q '^[[:space:]]*RemoteBindAddress' "$conf"; then
    sed "s|^[[:space:]]*RemoteBindAddress.*|RemoteBindAddress = $LISTEN|" "$conf" >"$tmp"
  else
    { cat "$conf"; printf 'RemoteBindAddress = %s\n' "$LISTEN"; } >"$tmp"
  fi
  if grep -q '^[[:space:]]*RemoteServicePort' "$tmp" || [ "$PORT" != 3050 ]; then
    if [ "$(sed -n 's/^[[:space:]]*RemoteServicePort[[:space:]]*=[[:space:]]*//p' "$tmp" | tr -d '[:space:]')" != "$PORT" ]; then
      sed -i '/^[[:space:]]*RemoteServicePort/d' "$tmp"
      printf 'RemoteServicePort = %s\n' "$PORT" >>"$tmp"
    fi
  fi
  if cmp -s "$tmp" "$conf"; then
    rm -f "$tmp"
    changed=0
  else
    chown --reference="$conf" "$tmp"
    chmod --reference="$conf" "$tmp"
    mv "$tmp" "$conf"
    changed=1
  fi
  if systemd_runs; then
    systemctl enable firebird3.0 >/dev/null 2>&1 || true
    if [ "$changed" -eq 1 ]; then
      systemctl restart firebird3.0
    elif ! systemctl is-active --quiet firebird3.0; then
      systemctl start firebird3.0
    fi
  elif [ "$changed" -eq 1 ]; then
    service firebird3.0 restart >/dev/null
  elif ! pidof /usr/sbin/fbguard >/dev/null 2>&1; then
    service firebird3.0 start >/dev/null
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
  if [ "$changed" -eq 1 ]; then
    say "the Firebird server listens on ${LISTEN:-every interface}, port $PORT (its settings changed: restarted)"
  else
    say "the Firebird server listens on ${LISTEN:-every interface}, port $PORT (its settings as they were: not restarted)"
  fi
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

# ---- 5. The store's own login. Its entry in databases.conf makes the store its own security
#    database, so that the users the store knows are the only ones who log into it, and its
#    SYSDBA password opens nothing else. The server reads databases.conf again when it changes.
ALIAS="sklad_$(printf '%s' "$STORE" | cksum | cut -d' ' -f1)"
DATABASES_CONF="$FB_CONF_DIR/databases.conf"
[ -f "$DATABASES_CONF" ] || die "$DATABASES_CONF not found"
FRESH=0
if grep -qx "$ALIAS = $STORE" "$DATABASES_CONF"; then
  say "the store's entry in $DATABASES_CONF is there: left as it is"
else
  FRESH=1
  grep -q "^$ALIAS[[:space:]]*=" "$DATABASES_CONF" &&
    die "$DATABASES_CONF has an entry $ALIAS for another file: remove it first"
  tmp=$(mktemp "$DATABASES_CONF.XXXXXX")
  {
    cat "$DATABASES_CONF"
    echo
    echo "# The sklad store, its own security database: its SYSDBA password opens it and nothing"
    echo "# else on this server. Written by sklad-server-setup."
    echo "$ALIAS = $STORE"
    echo "{"
    echo "	SecurityDatabase = $ALIAS"
    echo "}"
  } >"$tmp"
  chown --reference="$DATABASES_CONF" "$tmp"
  chmod --reference="$DATABASES_CONF" "$tmp"
  # The server reads the file again when its time of change differs, to the second, from the
  # one it read: a file written in the same second as the one before would go unseen.
  before=$(stat -c %Y "$DATABASES_CONF")
  if [ "$(stat -c %Y "$tmp")" = "$before" ]; then touch -d "@$((before + 1))" "$tmp"; fi
  mv "$tmp" "$DATABASES_CONF"
  say "the store's entry written to $DATABASES_CONF: the store is its own security database"
fi

# Whether the store lets SYSDBA in with PASSWORD, through the server as a till logs in.
store_answers() { # PASSWORD
  tables=$(printf "SET HEADING OFF;\nSELECT COUNT(*) FROM RDB\$RELATIONS WHERE RDB\$RELATION_NAME IN ('PRODUCTION', 'TOVARY', 'POSTAVSC');\n" |
           isql_as "$1" "$REMOTE" 2>/dev/null | tr -d '[:space:]')
  [ "$tables" = 3 ]
}

# The password the nightly job was given by an earlier setup, if any.
KNOWN_PASSWORD=""
if [ -n "$STORE_PASSWORD_FILE" ] && [ -r "$STORE_PASSWORD_FILE" ]; then
  KNOWN_PASSWORD=$(file_value ISC_PASSWORD "$STORE_PASSWORD_FILE")
fi
# The first login of a security database is made through the embedded engine, on the file
# itself, as the server's user so that what it touches stays the server's. The server must not
# hold the file meanwhile: it does while anybody is attached, and for a while after a login was
# checked against it; so this comes before any such check, and is tried again for a while.
make_login() {
  run_as_owner() {
    if [ -n "$OWNER" ] && [ "$(id -un)" != "$OWNER" ]; then runuser -u "$OWNER" -- "$@"; else "$@"; fi
  }
  i=0
  until printf 'CREATE OR ALTER USER SYSDBA PASSWORD %s USING PLUGIN Srp;\nCOMMIT;\n' "$(sql_literal "$NEW_PASSWORD")" |
        run_as_owner env -u ISC_USER -u ISC_PASSWORD isql-fb -q -b -user SYSDBA "$STORE" >/dev/null 2>&1; do
    i=$((i + 1))
    [ $i -lt 30 ] || die "the store's SYSDBA login could not be made in $STORE: the server holds the file (is a till attached? close them and run this again)"
    sleep 1
  done
  say "the store's SYSDBA login made"
}
if [ "$FRESH" -eq 1 ]; then
  make_login
elif store_answers "$NEW_PASSWORD"; then
  say "the store's SYSDBA password is the one given: left as it is"
elif [ -n "$KNOWN_PASSWORD" ] && store_answers "$KNOWN_PASSWORD"; then
  printf 'ALTER USER SYSDBA PASSWORD %s;\nCOMMIT;\n' "$(sql_literal "$NEW_PASSWORD")" | isql_as "$KNOWN_PASSWORD" "$REMOTE"
  say "the store's SYSDBA password changed"
else
  make_login
fi
store_answers "$NEW_PASSWORD" || die "the store does not answer with its SYSDBA password as it should"
if [ -n "$STORE_PASSWORD_FILE" ]; then
  # For the nightly job and the next setup: root's alone, replaced in one rename. The password
  # is written by the shell itself, so that it is on no command line.
  dir=$(dirname "$STORE_PASSWORD_FILE")
  mkdir -p "$dir"
  tmp=$(mktemp "$dir/.store.password.XXXXXX")
  printf '# The store'"'"'s SYSDBA login, written by sklad-server-setup; read by sklad-nightly.\nISC_USER=SYSDBA\nISC_PASSWORD="%s"\n' "$NEW_PASSWORD" >"$tmp"
  chmod 0600 "$tmp"
  mv "$tmp" "$STORE_PASSWORD_FILE"
fi
say "the store's SYSDBA password set; the server's own SYSDBA password is not changed"

# ---- 6. The nightly job: backup, then sweep, after the tills are closed for the night. Its
#    timer and its cron entry come with the package and wait for these settings.
if [ "$NIGHTLY" -eq 1 ]; then
  [ -n "$STORE_PASSWORD_FILE" ] && [ -f "$STORE_PASSWORD_FILE" ] ||
    die "the nightly job reads the store's password from a file, and there is none (SKLAD_STORE_PASSWORD_FILE)"
  at=$(printf '%02d:%02d' "$AT_HOUR" "$AT_MINUTE")
  if systemd_runs; then
    SCHEDULE="systemd timer sklad-nightly.timer, every day at $at"
  else
    SCHEDULE="cron ($CRON_FILE), every day at $at"
  fi
  mkdir -p "$JOB_CONF_DIR"
  chmod 0755 "$JOB_CONF_DIR"
  tmp=$(mktemp "$JOB_CONF_DIR/.nightly.conf.XXXXXX")
  {
    echo "# The nightly job's settings, written by sklad-server-setup; read by $JOB."
    echo "store=$REMOTE"
    echo "backup_dir=$BACKUP_DIR"
    echo "keep=14"
    echo "status_file=$JOB_STATUS"
    echo "sysdba_file=$STORE_PASSWORD_FILE"
    echo "schedule=$SCHEDULE"
  } >"$tmp"
  chmod 0600 "$tmp"
  mv "$tmp" "$JOB_CONF"
  # What an earlier version of this setup installed by itself, now the package's.
  rm -f /etc/cron.d/sklad-store /usr/local/sbin/sklad-shop-server /usr/local/sbin/sklad-nightly
  if [ -f /etc/systemd/system/sklad-nightly.timer ] || [ -f /etc/systemd/system/sklad-nightly.service ]; then
    if systemd_runs; then systemctl disable sklad-nightly.timer >/dev/null 2>&1 || true; fi
    rm -f /etc/systemd/system/sklad-nightly.timer /etc/systemd/system/sklad-nightly.service
  fi
  if systemd_runs; then
    systemctl daemon-reload
    systemctl enable --now sklad-nightly.timer >/dev/null
  else
    [ -f "$CRON_FILE" ] || die "$CRON_FILE, the job's cron entry, is missing: install the sklad-server package"
    # cron must run for the entry to mean anything.
    if ! pidof cron >/dev/null; then
      service cron start >/dev/null 2>&1 || true
      pidof cron >/dev/null || die "cron does not run, so the nightly job would never run: start it (service cron start)"
    fi
  fi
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
