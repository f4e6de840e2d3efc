#!/usr/bin/env bash
# How long the real program takes to end after a close request that comes while a network trains on
# a large table: the program in a virtual X server, Run clicked, and once the caption counts epochs a
# WM_DELETE_WINDOW request sent by bench/window/close_request, which times the process's end.
# Every sample is a fresh start, so each one closes during the first candidate's training.
#
# Usage: bench/window/close-latency.sh [BUILD_DIR=build] [ROWS=2000000] [SAMPLES=5] [TIMEOUT_S=60]
# BUILD_DIR needs bin/kelvorn, bin/libtavro.so and bin/close_request. The generated table is kept in
# BUILD_DIR/close-latency/ for the next run.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bash "$here/../../scripts/ensure-packages.sh" xvfb xdotool python3
build=$(cd "${1:-build}" && pwd)
rows=${2:-2000000}
samples=${3:-5}
timeout=${4:-60}
for f in kelvorn libtavro.so close_request; do
  [[ -x "$build/bin/$f" || -f "$build/bin/$f" ]] || { echo "no $build/bin/$f" >&2; exit 2; }
done

data="$build/close-latency/train-$rows.txt"
if [[ ! -s "$data" ]]; then
  mkdir -p "$(dirname "$data")"
  echo "writing a table of $rows rows to $data"
  python3 - "$data" "$rows" <<'PY'
import random, sys
random.seed(11)
path, rows = sys.argv[1], int(sys.argv[2])
with open(path, "w") as f:
    for _ in range(rows):
        x = [random.random() for _ in range(4)]
        y = 0.5 + 0.4 * (x[0] - x[1]) * x[2] + 0.1 * x[3]
        f.write(",".join(f"{v:.6f}" for v in x + [y]) + "\n")
PY
fi

work=$(mktemp -d)
cp "$build/bin/kelvorn" "$build/bin/libtavro.so" "$work/"
ln -s "$data" "$work/TRAIN.TXT"
source "$here/xvfb.sh"
start_xvfb
pid=
trap '[[ -n "$pid" ]] && kill "$pid" 2>/dev/null; stop_xvfb; rm -rf "$work"' EXIT

# The caption's epoch number, or nothing before the first count.
epoch_of() { xdotool getwindowname "$1" 2>/dev/null | sed -n 's/^Epoch: \([0-9]*\)$/\1/p'; }
now() { date +%s.%N; }

echo "sample close_ms caption_epoch epochs_per_s"
for s in $(seq 1 "$samples"); do
  "$work/kelvorn" &
  pid=$!
  wid=$(xdotool search --sync --pid "$pid" | head -n 1)
  sleep 0.5
  xdotool mousemove --window "$wid" 336 188 click 1
  first=
  for _ in $(seq 1 $((timeout * 10))); do
    first=$(epoch_of "$wid")
    [[ -n "$first" ]] && break
    sleep 0.1
  done
  [[ -n "$first" ]] || { echo "$s no epoch counted within ${timeout}s"; kill "$pid"; wait "$pid" 2>/dev/null || true; continue; }
  t1=$(now)
  # Somewhere inside the training, not in step with the epochs.
  sleep "$(awk -v s="$s" 'BEGIN { srand(s); printf "%.2f", 1.5 + 2 * rand() }')"
  last=$(epoch_of "$wid")
  t2=$(now)
  rate=$(awk -v a="$first" -v b="$last" -v t1="$t1" -v t2="$t2" 'BEGIN { printf "%.1f", (b - a) / (t2 - t1) }')
  result=$("$build/bin/close_request" "$wid" "$pid" "$timeout" || true)
  echo "$s ${result#close_ms=} $last $rate"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=
done
