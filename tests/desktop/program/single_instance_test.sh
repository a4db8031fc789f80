#!/usr/bin/env bash
# One window per user data directory, under one virtual display: a second
# launch for the same directory has the first raise its window and exits 0;
# another directory runs beside it; after the first is killed, its leftovers
# do not keep the next launch from taking the directory.
set -u
program=$1
if [ -z "${SINGLE_INSTANCE_TEST_DISPLAY:-}" ]; then
  exec env SINGLE_INSTANCE_TEST_DISPLAY=1 xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
fi
home=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$home"
}
trap cleanup EXIT
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share \
  XDG_CACHE_HOME=$home/.cache XDG_RUNTIME_DIR=$home/run NO_AT_BRIDGE=1
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
unset TARVIK_BRENVIC_PREWARM_ONLY DESKTOP_STARTUP_ID XDG_ACTIVATION_TOKEN
export TARVIK_AUTH_SESSION_KEYRING_DISABLED=1 TARVIK_QA_XVFB_ACTIVE=1 TARVIK_CONTROL_PLANE_URL=http://127.0.0.1:9
export ORRIX_LOG=tarvik_brenvic::shell=info
# The web engine leaves allocations at exit that are not ours.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
raised="another launch asked for the window; raised it"

fail() { echo "FAIL: $*"; exit 1; }

# Starts a window for the directory $1, its output in $2; sets $started.
start() {
  TARVIK_HOME=$1 "$program" >"$2" 2>&1 &
  started=$!
  pids+=("$started")
}

# Until $1's lock is held by the running $2 (output $3) and its page is up,
# so that its main loop runs.
wait_until_held() {
  for _ in $(seq 300); do
    kill -0 "$2" 2>/dev/null || fail "the window for $1 exited: $(cat "$3")"
    [ -S "$1/instance.sock" ] && ! flock -n "$1/instance.lock" true && grep -q "the page is ready" "$3" && return 0
    sleep 0.1
  done
  fail "the window for $1 never took its directory: $(cat "$3")"
}

# A later launch for $1: it must exit 0 at once, print nothing, and the
# holder (output $2) must have raised its window.
second_launch_raises() {
  local before
  before=$(grep -c "$raised" "$2")
  TARVIK_HOME=$1 timeout 60 "$program" >"$home/second.out" 2>&1
  local status=$?
  [ $status -eq 0 ] || fail "the second launch exited $status: $(cat "$home/second.out")"
  [ ! -s "$home/second.out" ] || fail "the second launch printed: $(cat "$home/second.out")"
  [ "$(grep -c "$raised" "$2")" -eq $((before + 1)) ] || fail "the first window was not raised: $(cat "$2")"
}

stop() {
  kill -TERM "$1"
  wait "$1"
  local status=$?
  [ $status -eq 0 ] || fail "the window exited $status on the terminate signal"
}

a=$home/a
b=$home/b
start "$a" "$home/first.out"
first=$started
wait_until_held "$a" "$first" "$home/first.out"
second_launch_raises "$a" "$home/first.out"

# Another directory is another instance.
start "$b" "$home/other.out"
other=$started
wait_until_held "$b" "$other" "$home/other.out"
stop "$other"

# Killed: the lock goes with it, its socket file stays behind.
kill -KILL "$first"
wait "$first" 2>/dev/null
[ -S "$a/instance.sock" ] || fail "the killed window left no socket file, so nothing stale was tried"
start "$a" "$home/third.out"
third=$started
wait_until_held "$a" "$third" "$home/third.out"
# As a desktop launcher starts it, with its startup id.
DESKTOP_STARTUP_ID=tarvik-test-launch_TIME1 second_launch_raises "$a" "$home/third.out"
stop "$third"
[ ! -e "$a/instance.sock" ] || fail "the socket file stayed after an orderly exit"
echo "one window per user data directory; a second launch raised it and left"
