#!/usr/bin/env bash
# Starts the program with its window under a virtual display, lets the page
# load and call the router, then asks it to stop: it must shut down in order
# and exit 0. A prewarm run must exit 0 before any window.
set -u
program=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share \
  XDG_CACHE_HOME=$home/.cache XDG_RUNTIME_DIR=$home/run NO_AT_BRIDGE=1
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
unset TARVIK_HOME TARVIK_CONTROL_PLANE_URL TARVIK_BRENVIC_PREWARM_ONLY
# The desktop session stays out of whatever keyring this machine runs.
export TARVIK_AUTH_SESSION_KEYRING_DISABLED=1
# The web engine and its libraries leave allocations at exit that are not
# ours; the program's own code is leak-checked by the unit tests.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"

fail() { echo "FAIL: $*"; exit 1; }

TARVIK_BRENVIC_PREWARM_ONLY=1 "$program" >"$home/prewarm.out" 2>&1 || fail "prewarm run exited $?"
[ ! -s "$home/prewarm.out" ] || fail "prewarm run printed: $(cat "$home/prewarm.out")"
[ ! -e "$home/.config/tarvik" ] || fail "prewarm run created the user data directory"

TARVIK_QA_XVFB_ACTIVE=1 TARVIK_CONTROL_PLANE_URL=http://127.0.0.1:9 \
  xvfb-run -a -s "-screen 0 1280x800x24" "$program" >"$home/run.out" 2>&1 &
runner=$!
# The window is up once its state directory and the web process exist.
for _ in $(seq 100); do
  pgrep -f WebKitWebProcess >/dev/null && [ -d "$home/.config/tarvik/output" ] && break
  sleep 0.1
done
sleep 2
pkill -TERM -f -x "$program" || fail "the program is not running: $(cat "$home/run.out")"
wait $runner
status=$?
[ $status -eq 0 ] || fail "the program exited $status: $(cat "$home/run.out")"
expected="[tarvik-brenvic] disabled transparent windows for headless QA display"
[ "$(cat "$home/run.out")" = "$expected" ] || fail "unexpected output: $(cat "$home/run.out")"
[ -s "$home/.config/app.tarvik.desktop/window-state.json" ] || fail "the window state was not saved"
echo "program started, served its page and shut down in order"
