#!/usr/bin/env bash
# The exit statuses as a script with `set -e` sees them: a minimisation run to its limit and a complete
# map succeed; a limit before the target or a map without a hit is status 1; bad usage 2.
# Usage: ExitStatusScript.sh KELVORN_SEARCH DATA_FOLDER
set -euo pipefail
search=$1
data=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '0.1,0.2\n0.9,0.7\n' >"$work/two-rows.txt"

# Each of these must succeed, or `set -e` ends the script here with their status.
"$search" "$data/wave.txt" --target 0 --generations 2 --seed 1 --quiet
"$search" "$data/wave.txt" --target 0 --time-limit 0.2 --seed 1 --quiet
"$search" "$data/plane.txt" --seed 1 --quiet
"$search" "$work/two-rows.txt" --search exhaustive --target 0 --quiet

expect() {
  local want=$1
  shift
  local got=0
  "$@" 2>/dev/null || got=$?
  if [ "$got" -ne "$want" ]; then
    echo "expected status $want, got $got: $*" >&2
    exit 1
  fi
}
expect 1 "$search" "$data/wave.txt" --target 0.9999 --generations 2 --seed 1 --quiet
expect 1 "$search" "$work/two-rows.txt" --search exhaustive --target 0.9999 --quiet
expect 2 "$search" "$data/wave.txt" --jobs 0
echo "every status as documented"
