#!/bin/sh
# Saves, and puts back exactly, what the shop server's setup changes on this machine: the
# Firebird service's settings and security database, the nightly job, its settings, state and
# schedule, and whether the Firebird service and cron were running.
#   deploy_system_state.sh save DIR      (DIR must not exist)
#   deploy_system_state.sh restore DIR   (then DIR is removed)
set -eu
PATHS="etc/firebird/3.0 var/lib/firebird/3.0/system etc/sklad var/lib/sklad
       etc/cron.d/sklad-nightly etc/cron.d/sklad-store usr/local/sbin/sklad-nightly usr/local/sbin/sklad-shop-server
       etc/systemd/system/sklad-nightly.service etc/systemd/system/sklad-nightly.timer"
DIR=${2:?}
running() { pidof "$1" >/dev/null 2>&1; }
systemd_runs() { [ -d /run/systemd/system ]; }

case "$1" in
  save)
    mkdir -m 0700 "$DIR"
    cd /
    : >"$DIR/existed"
    for p in $PATHS; do
      if [ -e "$p" ]; then echo "$p" >>"$DIR/existed"; fi
    done
    tar -cpf "$DIR/saved.tar" -T "$DIR/existed"
    if running /usr/sbin/fbguard; then echo yes; else echo no; fi >"$DIR/firebird_running"
    if running /usr/sbin/cron; then echo yes; else echo no; fi >"$DIR/cron_running"
    ;;
  restore)
    [ -f "$DIR/saved.tar" ] || { echo "deploy_system_state: nothing saved in $DIR" >&2; exit 1; }
    if systemd_runs; then
      systemctl disable --now sklad-nightly.timer >/dev/null 2>&1 || true
      systemctl stop firebird3.0 || true
    elif running /usr/sbin/fbguard; then
      service firebird3.0 stop >/dev/null || true
    fi
    # cron, when the setup started it: by the pid it wrote.
    if [ "$(cat "$DIR/cron_running")" = no ] && [ -f /run/crond.pid ]; then
      pid=$(cat /run/crond.pid)
      if [ "$(ps -o comm= -p "$pid" 2>/dev/null)" = cron ]; then kill "$pid"; fi
    fi
    cd /
    for p in $PATHS; do rm -rf "$p"; done
    tar -xpf "$DIR/saved.tar"
    if systemd_runs; then systemctl daemon-reload; fi
    if [ "$(cat "$DIR/firebird_running")" = yes ]; then
      if systemd_runs; then systemctl start firebird3.0; else service firebird3.0 start >/dev/null; fi
    fi
    rm -rf "$DIR"
    ;;
  *) echo "usage: deploy_system_state.sh save|restore DIR" >&2; exit 2 ;;
esac
