#!/bin/sh
# Runs a command on a private D-Bus session bus with its own Secret Service
# (gnome-keyring) whose login keyring is unlocked with a throwaway password.
# The bus, the daemon, anything the bus starts and the command itself get a
# temporary home, so no test ever sees or creates the user's keyring.
set -eu
if [ -z "${TARVIK_KEYRING_TEST_HOME:-}" ]; then
  home=$(mktemp -d)
  trap 'rm -rf "$home"' EXIT
  mkdir -m 700 "$home/run"
  TARVIK_KEYRING_TEST_HOME=$home HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config \
    XDG_CACHE_HOME=$home/cache XDG_RUNTIME_DIR=$home/run dbus-run-session -- "$0" "$@"
  exit
fi
printf 'keyring-test' | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null
# The daemon must own the service before the first call, or the bus would
# start another, locked one.
owned() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'
}
tries=0
until owned; do
  tries=$((tries + 1))
  [ "$tries" -lt 100 ] || { echo "the test keyring did not start" >&2; exit 1; }
  sleep 0.05
done
"$@"
