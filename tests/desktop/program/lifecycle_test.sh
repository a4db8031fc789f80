#!/usr/bin/env bash
# Every way the window program is ended is a shut-down in order, its
# instance socket removed: a stop signal while it starts, SIGHUP (the end of
# the user's session) once it runs, and the loss of its X display, under a
# virtual display of the test's own that it then stops.
set -u
program=$1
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
unset TARVIK_BRENVIC_PREWARM_ONLY DESKTOP_STARTUP_ID XDG_ACTIVATION_TOKEN WAYLAND_DISPLAY
export TARVIK_AUTH_SESSION_KEYRING_DISABLED=1 TARVIK_QA_XVFB_ACTIVE=1 TARVIK_CONTROL_PLANE_URL=http://127.0.0.1:9
export ORRIX_LOG=tarvik_brenvic::shell=info GDK_BACKEND=x11
# The web engine leaves allocations at exit that are not ours.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"

fail() { echo "FAIL: $*"; exit 1; }

# A virtual display of our own; sets $display and $xvfb.
start_display() {
  exec 3>"$home/display"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$home/xvfb.out" 2>&1 &
  xvfb=$!
  pids+=("$xvfb")
  exec 3>&-
  for _ in $(seq 100); do
    [ -s "$home/display" ] && break
    sleep 0.1
  done
  [ -s "$home/display" ] || fail "the virtual display did not start: $(cat "$home/xvfb.out")"
  display=:$(head -n1 "$home/display")
  rm -f "$home/display"
}

# Starts a window for the directory $1, its output in $2; sets $started.
start() {
  TARVIK_HOME=$1 DISPLAY=$display "$program" >"$2" 2>&1 &
  started=$!
  pids+=("$started")
}

# Until $1's socket is there, or with $4, until the page of $2 (output $3) is up too.
wait_for() {
  for _ in $(seq 3000); do
    kill -0 "$2" 2>/dev/null || fail "the window for $1 exited early: $(cat "$3")"
    [ -S "$1/instance.sock" ] && { [ -z "${4:-}" ] || grep -q "the page is ready" "$3"; } && return 0
    sleep 0.01
  done
  fail "the window for $1 never came up: $(cat "$3")"
}

# The window $1 (directory $2, output $3) ends with status $4, its socket gone.
ends_with() {
  wait "$1"
  local status=$?
  [ $status -eq "$4" ] || fail "the window exited $status, not $4: $(cat "$3")"
  [ ! -e "$2/instance.sock" ] || fail "the socket file stayed: $(cat "$3")"
}

start_display
for signal in TERM HUP INT; do
  # As soon as the directory is taken: long before the window is up.
  dir=$home/early-$signal
  start "$dir" "$home/early-$signal.out"
  wait_for "$dir" "$started" "$home/early-$signal.out"
  kill -"$signal" "$started"
  ends_with "$started" "$dir" "$home/early-$signal.out" 0
done

dir=$home/session
rm -f "$home/.config/app.tarvik.desktop/window-state.json"
start "$dir" "$home/session.out"
wait_for "$dir" "$started" "$home/session.out" page
kill -HUP "$started"
ends_with "$started" "$dir" "$home/session.out" 0
[ -s "$home/.config/app.tarvik.desktop/window-state.json" ] || fail "the window state was not saved on SIGHUP"

dir=$home/display-lost
start "$dir" "$home/lost.out"
wait_for "$dir" "$started" "$home/lost.out" page
kill -TERM "$xvfb"
ends_with "$started" "$dir" "$home/lost.out" 1
grep -q "the connection to the display was lost; shutting down" "$home/lost.out" ||
  fail "the loss of the display was not told: $(cat "$home/lost.out")"
echo "every ending of the window program is a shut-down in order"
