#!/usr/bin/env bash
# Runs the real program in a virtual X display, presses Run, and samples its resident memory once a
# minute. The data is a table the networks cannot fit (random targets), so the search never solves and
# runs for the whole soak. Usage: rss-soak.sh [build/bin] [minutes]   (needs xvfb and xdotool)
set -euo pipefail
bash "$(dirname "$0")/../../scripts/ensure-packages.sh" xvfb xdotool python3
bin=$(cd "${1:-build/bin}" && pwd)
minutes=${2:-30}
work=$(mktemp -d)
cp "$bin/kelvorn" "$bin/libtavro.so" "$work/"
python3 - "$work/TRAIN.TXT" <<'PY'
import random, sys
random.seed(7)
with open(sys.argv[1], "w") as f:
    for _ in range(150):
        f.write(",".join(f"{random.random():.6f}" for _ in range(5)) + "\n")
PY
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1280x1024x24 >/dev/null 2>&1 &
xvfb=$!
trap 'kill $pid $xvfb 2>/dev/null; rm -rf "$work"' EXIT
sleep 2
DISPLAY=$display "$work/kelvorn" &
pid=$!
wid=$(DISPLAY=$display xdotool search --sync --pid "$pid" | head -n 1)
# Press Run (the window sits at the origin of the bare X server; 96 DPI puts Run at 336, 188).
DISPLAY=$display xdotool mousemove --window "$wid" 336 188 click 1
echo "minute rss_kib"
for m in $(seq 1 "$minutes"); do
  sleep 60
  kill -0 "$pid" || { echo "program ended early"; exit 1; }
  echo "$m $(awk '/VmRSS/ {print $2}' /proc/$pid/status)"
done
