#!/usr/bin/env bash
# Time to the solved message on the sample data: N searches, each in its own process (a fresh start),
# at most P processes side by side; then the median, quartiles and extremes of the time and of the
# generations.
#
# Usage: bench/search/time-to-solved.sh [BUILD_DIR] [N=12] [P=6] [CAP_MINUTES=15]
# Results go to BUILD_DIR/time-to-solved/ (one log per search and results.txt).
set -euo pipefail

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

echo "$searches searches, $parallel side by side, cap $cap minutes; logs in $out"
seq 0 $((searches - 1)) | xargs -P "$parallel" -I{} sh -c \
  "'$bench' --benchmark_filter=TimeToSolved --searches=1 --first_search={} --cap_minutes=$cap \
     > '$out/search-{}.log' 2>&1 || echo 'search {} failed' >&2"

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
