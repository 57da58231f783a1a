#!/bin/sh
# Saves, and puts back exactly, what the shop server's setup changes on this machine: the
# Firebird service's settings and security database, the nightly job, its settings, state and
# schedule, whether the sklad-server package was installed, and whether the Firebird service
# and cron were running.
#   deploy_system_state.sh save DIR      (DIR must not exist)
#   deploy_system_state.sh restore DIR   (then DIR is removed)
set -eu
PATHS="etc/firebird/3.0 var/lib/firebird/3.0/system etc/sklad var/lib/sklad
       etc/cron.d/sklad-nightly etc/cron.d/sklad-store usr/local/sbin/sklad-nightly usr/local/sbin/sklad-shop-server
       etc/systemd/system/sklad-nightly.service etc/systemd/system/sklad-nightly.timer"
DIR=${2:?}
running() { pidof "$1" >/dev/null 2>&1; }
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'ok installed'; }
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
    if installed sklad-server; then echo yes; else echo no; fi >"$DIR/package_installed"
    ;;
  restore)
    [ -f "$DIR/saved.tar" ] || { echo "deploy_system_state: nothing saved in $DIR" >&2; exit 1; }
    if systemd_runs; then
      systemctl disable --now sklad-nightly.timer >/dev/null 2>&1 || true
      systemctl stop firebird3.0 || true
    elif running /usr/sbin/fbguard; then
      service firebird3.0 stop >/dev/null || true
    fi
    # The package, when the test installed it: purged before its files are put back.
    if [ "$(cat "$DIR/package_installed" 2>/dev/null || echo no)" = no ] && installed sklad-server; then
      DEBIAN_FRONTEND=noninteractive dpkg --purge sklad-server >/dev/null
    fi
    # cron, when the setup started it: by the pid it wrote.
    if [ "$(cat "$DIR/cron_running")" = no ] && [ -f /run/crond.pid ]; then
      pid=$(cat /run/crond.pid)
      if [ "$(ps -o comm= -p "$pid" 2>/dev/null)" = cron ]; then kill "$pid"; fi
    fi
    # Put back in place, never removed first: other programs on this machine (the tests' own
    # engines and servers among them) read the Firebird settings at any moment, and a folder
    # taken away and made again would be missing for them meanwhile. Every file comes back by
    # a rename over the one there; what the setup added goes.
    stage="$DIR/stage"
    mkdir -m 0700 "$stage"
    tar -xpf "$DIR/saved.tar" -C "$stage"
    cd /
    for p in $PATHS; do
      if [ ! -e "$stage/$p" ] && [ ! -L "$stage/$p" ]; then
        rm -rf "$p"
        continue
      fi
      (cd "$stage" && find "$p" -print) | while IFS= read -r e; do
        if [ -d "$stage/$e" ] && [ ! -L "$stage/$e" ]; then
          if [ -L "$e" ] || { [ -e "$e" ] && [ ! -d "$e" ]; }; then rm -f "$e"; fi
          mkdir -p "$e"
          chown --reference="$stage/$e" "$e"
          chmod --reference="$stage/$e" "$e"
        else
          if [ -d "$e" ] && [ ! -L "$e" ]; then rm -rf "$e"; fi
          cp -a "$stage/$e" "$e.sklad-restore"
          mv -fT "$e.sklad-restore" "$e"
        fi
      done
      if [ -d "$p" ] && [ ! -L "$p" ]; then
        find "$p" -depth -mindepth 1 -print | while IFS= read -r e; do
          if [ ! -e "$stage/$e" ] && [ ! -L "$stage/$e" ]; then rm -rf "$e"; fi
        done
      fi
    done
    if systemd_runs; then systemctl daemon-reload; fi
    if [ "$(cat "$DIR/firebird_running")" = yes ]; then
      if systemd_runs; then systemctl start firebird3.0; else service firebird3.0 start >/dev/null; fi
    fi
    rm -rf "$DIR"
    ;;
  *) echo "usage: deploy_system_state.sh save|restore DIR" >&2; exit 2 ;;
esac
