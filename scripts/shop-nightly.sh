#!/bin/sh
# The store server's nightly job: a backup of the store database (gbak), then a sweep (gfix),
# keeping the last backups. The sklad-server package installs it as /usr/sbin/sklad-nightly,
# with a systemd timer and a cron entry that run it once sklad-server-setup has written its
# settings, /etc/sklad/nightly.conf.
# It needs nothing beside itself and its settings: it runs in the scheduler's bare environment.
#
#   sklad-nightly [--config FILE]            run the job now
#   sklad-nightly [--config FILE] --status   when the last backup was made, where, and whether
#                                            it succeeded; exit status 1 when it did not
#
# The settings file holds lines KEY=VALUE (read, not run):
#   store        the store database as the server names it: host/port:/folder/dbase1/VARNOSTEL.GDB
#   backup_dir   where the backups go (made 0700 when missing)
#   keep         how many backups to keep [14]
#   status_file  where the outcome of the last run is kept [/var/lib/sklad/nightly.status]
#   sysdba_file  the file with ISC_PASSWORD=..., the store's SYSDBA login (/etc/sklad/store.password)
#   schedule     how the job is scheduled, for --status
#   log_file     where the job keeps its last lines [nightly.log beside the status file]
# Every run leaves a line in the system log (tag sklad-nightly); a failed one at priority err.
# The same lines go to the log file, which keeps the last 200, so that --status shows them on a
# server where no journal or syslog runs.
set -eu
umask 077
PATH=/usr/sbin:/usr/bin:/sbin:/bin
export PATH

CONFIG=/etc/sklad/nightly.conf
STATUS_ONLY=0
while [ $# -gt 0 ]; do
  case "$1" in
    --config) CONFIG=${2:?}; shift ;;
    --status) STATUS_ONLY=1 ;;
    -h|--help) sed -n '2,/^set -eu/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "sklad-nightly: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
  shift
done

# The value of KEY in a KEY=VALUE file, quotes removed; the file is read, not run.
value() { # KEY FILE
  sed -n "s/^[[:space:]]*$1[[:space:]]*=[[:space:]]*//p" "$2" | tail -n1 |
    sed 's/^"\(.*\)"$/\1/; s/^'"'"'\(.*\)'"'"'$/\1/'
}

now() { date '+%Y-%m-%d %H:%M:%S %z'; }

[ -r "$CONFIG" ] || { echo "sklad-nightly: cannot read the settings $CONFIG" >&2; exit 2; }
STORE=$(value store "$CONFIG")
BACKUP_DIR=$(value backup_dir "$CONFIG")
KEEP=$(value keep "$CONFIG")
STATUS_FILE=$(value status_file "$CONFIG")
SYSDBA_FILE=$(value sysdba_file "$CONFIG")
SCHEDULE=$(value schedule "$CONFIG")
LOG_FILE=$(value log_file "$CONFIG")
KEEP=${KEEP:-14}
STATUS_FILE=${STATUS_FILE:-/var/lib/sklad/nightly.status}
LOG_FILE=${LOG_FILE:-$(dirname "$STATUS_FILE")/nightly.log}
case "$KEEP" in *[!0-9]*|""|0) KEEP=14 ;; esac

if [ "$STATUS_ONLY" -eq 1 ]; then
  echo "store: $STORE"
  echo "backups: $BACKUP_DIR (the last $KEEP kept)"
  [ -z "$SCHEDULE" ] || echo "scheduled: $SCHEDULE"
  if [ ! -r "$STATUS_FILE" ]; then
    echo "last run: none yet"
    exit 1
  fi
  result=$(value result "$STATUS_FILE")
  echo "last run: $(value finished "$STATUS_FILE"): $result"
  if [ -r "$LOG_FILE" ]; then
    echo "last lines ($LOG_FILE):"
    tail -n 10 "$LOG_FILE" | sed 's/^/  /'
  fi
  if [ "$result" = succeeded ]; then
    echo "last backup: $(value backup "$STATUS_FILE")"
    exit 0
  fi
  echo "what failed: $(value message "$STATUS_FILE")"
  good=$(value last_good_backup "$STATUS_FILE")
  if [ -n "$good" ]; then
    echo "last good backup: $(value last_good_finished "$STATUS_FILE"): $good"
  else
    echo "last good backup: none"
  fi
  exit 1
fi

# The outcome of this run, into the status file (replaced in one rename) and the system log.
record() { # RESULT BACKUP MESSAGE
  dir=$(dirname "$STATUS_FILE")
  mkdir -p "$dir"
  good=$(value last_good_backup "$STATUS_FILE" 2>/dev/null || true)
  good_at=$(value last_good_finished "$STATUS_FILE" 2>/dev/null || true)
  if [ -n "$2" ]; then good=$2; good_at=$(now); fi
  tmp=$(mktemp "$dir/.nightly.status.XXXXXX")
  {
    echo "finished=$(now)"
    echo "result=$1"
    echo "backup=$2"
    echo "message=$3"
    echo "last_good_backup=$good"
    echo "last_good_finished=$good_at"
  } >"$tmp"
  chmod 0644 "$tmp"
  mv "$tmp" "$STATUS_FILE"
}

# A line for the system log, at PRIORITY, and for the job's own log file, which keeps the last
# 200 lines (replaced in one rename).
note() { # PRIORITY TEXT
  logger -t sklad-nightly -p "user.$1" "$2" 2>/dev/null || true
  dir=$(dirname "$LOG_FILE")
  mkdir -p "$dir" 2>/dev/null || return 0
  tmp=$(mktemp "$dir/.nightly.log.XXXXXX" 2>/dev/null) || return 0
  { if [ -r "$LOG_FILE" ]; then tail -n 199 "$LOG_FILE"; fi
    echo "$(now) $1: $2"; } >"$tmp"
  chmod 0644 "$tmp"
  mv "$tmp" "$LOG_FILE"
}

fail() { # MESSAGE
  note err "backup of $STORE FAILED: $1"
  echo "sklad-nightly: backup of $STORE FAILED: $1" >&2
  record failed "" "$1" || true
  exit 1
}

[ -n "$STORE" ] || fail "no store in $CONFIG"
[ -n "$BACKUP_DIR" ] || fail "no backup_dir in $CONFIG"
[ -n "$SYSDBA_FILE" ] && [ -r "$SYSDBA_FILE" ] || fail "cannot read the SYSDBA password from '$SYSDBA_FILE'"
ISC_PASSWORD=$(value ISC_PASSWORD "$SYSDBA_FILE")
[ -n "$ISC_PASSWORD" ] || fail "no ISC_PASSWORD in $SYSDBA_FILE"
ISC_USER=SYSDBA
# The Firebird tools take the login from their environment, never from a command line.
export ISC_USER ISC_PASSWORD

mkdir -p "$BACKUP_DIR" || fail "cannot make $BACKUP_DIR"
chmod 0700 "$BACKUP_DIR"
file="$BACKUP_DIR/VARNOSTEL-$(date +%Y%m%d-%H%M%S).fbk"
log=$(mktemp "$BACKUP_DIR/.gbak.XXXXXX")
# gbak reads every record, so it also removes old row versions that no transaction needs.
if ! gbak -b "$STORE" "$file.part" >"$log" 2>&1; then
  why=$(grep -v '^[[:space:]]*$' "$log" | tail -n 3 | tr '\n' ' ')
  rm -f "$file.part" "$log"
  fail "gbak: ${why:-no output}"
fi
if [ ! -s "$file.part" ]; then
  rm -f "$file.part" "$log"
  fail "gbak wrote nothing"
fi
mv "$file.part" "$file"
if ! gfix -sweep "$STORE" >"$log" 2>&1; then
  why=$(grep -v '^[[:space:]]*$' "$log" | tail -n 3 | tr '\n' ' ')
  rm -f "$log"
  # The backup is good; the run is still a failure that someone has to look at.
  note err "sweep of $STORE FAILED (backup $file written): $why"
  echo "sklad-nightly: sweep of $STORE FAILED (backup $file written): $why" >&2
  record failed "$file" "backup written to $file, but the sweep failed: gfix: ${why:-no output}" || true
  exit 1
fi
rm -f "$log"

# Keep the last backups; the names sort by time.
ls -1 "$BACKUP_DIR"/VARNOSTEL-*.fbk 2>/dev/null | sort -r | tail -n +"$((KEEP + 1))" |
  while IFS= read -r old; do rm -f "$old"; done

record succeeded "$file" ""
note info "backup of $STORE written to $file, sweep done"
