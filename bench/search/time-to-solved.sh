#!/usr/bin/env bash
# Time to the solved message on the sample data: N searches, each in its own process (a fresh start),
# at most P processes side by side; then the median, quartiles and extremes of the time and of the
# generations.
#
# Usage: bench/search/time-to-solved.sh [--xvfb] [--stagger=S] [BUILD_DIR] [N=12] [P=6] [CAP_MINUTES=15]
#   --xvfb       the windows are real X windows in a virtual X server (where the caption and repaints
#                cost what they cost on a desktop), not offscreen; implies --stagger=7
#   --stagger=S  starts the searches at least S seconds apart, each reading the system clock's seconds
#                as the program does (the reproduction reseeds from them, so searches started in the
#                same second would follow the same path); without it every search starts at once and
#                search k's clock is moved on by 6 x k seconds instead
# Results go to BUILD_DIR/time-to-solved/ (one log per search and results.txt).
set -euo pipefail

xvfb=0
stagger=
while [[ $# -gt 0 && $1 == --* ]]; do
  case $1 in
    --xvfb) xvfb=1 ;;
    --stagger=*) stagger=${1#--stagger=} ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
(( xvfb )) && stagger=${stagger:-7}
build=${1:-build}
searches=${2:-12}
parallel=${3:-6}
cap=${4:-15}
bench="$build/bin/search_bench"
out="$build/time-to-solved"

[[ -x "$bench" ]] || { echo "no $bench; build the target search_bench first" >&2; exit 2; }
(( parallel >= 1 && parallel <= 6 )) || { echo "at most 6 searches side by side" >&2; exit 2; }
mkdir -p "$out"
rm -f "$out"/search-*.log

if (( xvfb )); then
  here=$(cd "$(dirname "$0")" && pwd)
  bash "$here/../../scripts/ensure-packages.sh" xvfb
  source "$here/../window/xvfb.sh"
  start_xvfb
  trap stop_xvfb EXIT
  export QT_QPA_PLATFORM=xcb
fi

echo "$searches searches, $parallel side by side, cap $cap minutes" \
     "${stagger:+, starts ${stagger}s apart}$( (( xvfb )) && echo ", real X windows"); logs in $out"
if [[ -z "$stagger" ]]; then
  seq 0 $((searches - 1)) | xargs -P "$parallel" -I{} sh -c \
    "'$bench' --benchmark_filter=TimeToSolved --searches=1 --first_search={} --cap_minutes=$cap \
       > '$out/search-{}.log' 2>&1 || echo 'search {} failed' >&2"
else
  last=0
  running=()
  for k in $(seq 0 $((searches - 1))); do
    # At most P searches at once (the X server is a background job of this shell too).
    while :; do
      alive=()
      for p in "${running[@]}"; do kill -0 "$p" 2>/dev/null && alive+=("$p"); done
      running=("${alive[@]}")
      (( ${#running[@]} < parallel )) && break
      sleep 0.2
    done
    while (( $(date +%s%N) - last < stagger * 1000000000 )); do sleep 0.05; done
    last=$(date +%s%N)
    ( "$bench" --benchmark_filter=TimeToSolved --searches=1 --first_search="$k" --offset_step=0 \
        --cap_minutes="$cap" > "$out/search-$k.log" 2>&1 || echo "search $k failed" >&2 ) &
    running+=($!)
  done
  for p in "${running[@]}"; do wait "$p" || true; done
fi

grep -h '^RESULT' "$out"/search-*.log | sort -t= -k2 -n > "$out/results.txt"
cat "$out/results.txt"

# Quartiles by linear interpolation between order statistics.
summary() {
  sort -g | awk -v name="$1" '
    { v[NR] = $1 }
    function q(p,   h, l) { h = (NR - 1) * p + 1; l = int(h); return l >= NR ? v[NR] : v[l] + (h - l) * (v[l + 1] - v[l]) }
    END { if (NR == 0) exit; printf "%-12s n=%d min=%.1f q1=%.1f median=%.1f q3=%.1f max=%.1f\n", name, NR, v[1], q(0.25), q(0.5), q(0.75), v[NR] }'
}
field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" "$out/results.txt"; }

echo
echo "solved: $(grep -c 'end=solved' "$out/results.txt" || true) of $(wc -l < "$out/results.txt")" \
     "(capped: $(grep -c 'end=capped' "$out/results.txt" || true), failed: $(grep -c 'end=failed' "$out/results.txt" || true))"
echo "All searches (a capped search counts with its capped time):"
field seconds | summary "seconds"
field generations | summary "generations"
if grep -q 'end=capped' "$out/results.txt"; then
  echo "Solved searches only:"
  grep 'end=solved' "$out/results.txt" | sed -n 's/.* seconds=\([^ ]*\).*/\1/p' | summary "seconds"
  grep 'end=solved' "$out/results.txt" | sed -n 's/.* generations=\([^ ]*\).*/\1/p' | summary "generations"
fi
