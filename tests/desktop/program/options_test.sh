#!/usr/bin/env bash
# The program's options: help and version on standard output with exit 0,
# anything else a usage error on standard error with exit 2; none of them
# opens a window or touches the user data directory.
set -u
program=$1
version=$2
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home
unset TARVIK_HOME DISPLAY WAYLAND_DISPLAY

fail() { echo "FAIL: $*"; exit 1; }

# run ARGS...: sets $status, $out and $err.
run() {
  "$program" "$@" >"$home/out" 2>"$home/err"
  status=$?
  out=$(cat "$home/out")
  err=$(cat "$home/err")
}

for help in -h --help; do
  run "$help"
  [ $status -eq 0 ] || fail "$help exited $status: $err"
  [ -z "$err" ] || fail "$help wrote to standard error: $err"
  case $out in "usage: tarvik-desktop [-h | --help | --version]"*) ;; *) fail "$help printed: $out" ;; esac
  for line in "  -h, --help   print this help and exit" "  --version    print the version and exit" \
              "  TARVIK_HOME " "  TARVIK_CONTROL_PLANE_URL " "  ORRIX_LOG "; do
    grep -qF -- "$line" "$home/out" || fail "$help does not explain '$line'"
  done
done

run --version
[ $status -eq 0 ] && [ "$out" = "tarvik-desktop $version" ] && [ -z "$err" ] || fail "--version: $status '$out' '$err'"

for args in "foo" "--verbose" "--help extra" "--version --help"; do
  # shellcheck disable=SC2086
  run $args
  [ $status -eq 2 ] || fail "'$args' exited $status"
  [ -z "$out" ] || fail "'$args' wrote to standard output: $out"
  case $err in "tarvik-desktop: unexpected argument "*) ;; *) fail "'$args' told: $err" ;; esac
done
[ ! -e "$home/.config/tarvik" ] || fail "an option created the user data directory"
echo "help, version and usage errors"
