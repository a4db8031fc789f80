#!/bin/sh
# Runs a command on a private D-Bus session bus with its own Secret Service
# (gnome-keyring), whose login keyring lives in a temporary directory and is
# unlocked with a throwaway password, so no test ever sees the user's keyring.
set -eu
if [ -z "${TARVIK_KEYRING_TEST_BUS:-}" ]; then
  TARVIK_KEYRING_TEST_BUS=1 exec dbus-run-session -- "$0" "$@"
fi
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -m 700 "$home/run"
printf 'keyring-test' | HOME=$home XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR=$home/run \
  gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null
"$@"
