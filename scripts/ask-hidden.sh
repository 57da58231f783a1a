# shellcheck shell=sh
# Sourced by the setup scripts. ask_hidden PROMPT VAR: reads a line from the terminal into VAR
# without echoing it; the terminal is put back even when the script is interrupted.
ask_hidden() {
  _saved=$(stty -g </dev/tty)
  trap 'stty "$_saved" </dev/tty' EXIT INT TERM
  stty -echo </dev/tty
  printf '%s' "$1" >/dev/tty
  IFS= read -r "$2" </dev/tty
  printf '\n' >/dev/tty
  stty "$_saved" </dev/tty
  trap - EXIT INT TERM
  unset _saved
}
