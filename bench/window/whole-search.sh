#!/usr/bin/env bash
# Where a generation's time goes in a real X window (a virtual X server), against the offscreen
# window: search_bench's WholeSearch on the sample data, the same fixed workload for every build.
# Give several build folders to compare them side by side in one run; the runs alternate so that
# each build meets the machine in the same state.
#
# Usage: bench/window/whole-search.sh [GENERATIONS=10] [ROUNDS=2] BUILD_DIR...
# Each build needs bin/search_bench and bin/TRAIN.TXT. Output: each run's table, then one summary line
# per build and platform (median over the rounds of the library's and the callbacks' share).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bash "$here/../../scripts/ensure-packages.sh" xvfb
generations=${1:-10}
rounds=${2:-2}
shift 2 || { echo "usage: $0 GENERATIONS ROUNDS BUILD_DIR..." >&2; exit 2; }
(( $# >= 1 )) || { echo "usage: $0 GENERATIONS ROUNDS BUILD_DIR..." >&2; exit 2; }
for build in "$@"; do
  [[ -x "$build/bin/search_bench" ]] || { echo "no $build/bin/search_bench" >&2; exit 2; }
done
source "$here/xvfb.sh"
start_xvfb
trap stop_xvfb EXIT

out=$(mktemp -d)
for round in $(seq 1 "$rounds"); do
  for platform in xcb offscreen; do
    i=0
    for build in "$@"; do
      log="$out/$i-$platform-$round.log"
      echo "== round $round, $platform, $build"
      QT_QPA_PLATFORM=$platform "$build/bin/search_bench" --benchmark_filter=WholeSearch \
        --generations="$generations" | tee "$log" | sed -n '/^Per generation/,/^Trained/p'
      i=$((i + 1))
    done
  done
done

# The "total %" column of a row of the table: that part's share of all generations' time.
share() { awk -v row="$2" 'index($0, row) == 1 { print $NF }' "$1" | tr -d '%'; }
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR) print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
echo
printf "%-40s %-10s %10s %10s %10s %10s %12s\n" build platform library% callbacks% caption% refresh% generation_ms
i=0
for build in "$@"; do
  for platform in xcb offscreen; do
    logs=("$out/$i-$platform-"*.log)
    lib=$(for l in "${logs[@]}"; do share "$l" "training + running networks"; done | median)
    cb=$(for l in "${logs[@]}"; do share "$l" "training callbacks"; done | median)
    cap=$(for l in "${logs[@]}"; do share "$l" "  of which the caption"; done | median)
    ref=$(for l in "${logs[@]}"; do share "$l" "  of which the refresh"; done | median)
    gen=$(for l in "${logs[@]}"; do awk 'index($0, "generation ") == 1 { print $2 }' "$l"; done | median)
    printf "%-40s %-10s %10s %10s %10s %10s %12s\n" "$build" "$platform" "$lib" "$cb" "$cap" "${ref:--}" "$gen"
  done
  i=$((i + 1))
done
rm -rf "$out"
