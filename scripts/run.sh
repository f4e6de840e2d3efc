#!/usr/bin/env bash
# Builds Kelvorn (installing what is missing) and starts it with the sample TRAIN.TXT beside it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/ensure-packages.sh" $(cat "$root/scripts/build-packages.txt")
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build" --target kelvorn
exec "$root/build/bin/kelvorn"
