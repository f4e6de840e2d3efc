#!/usr/bin/env bash
# Builds Kelvorn with its tests and benchmarks (installing what is missing) and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KELVORN_BUILD_DIR:-$root/build}
bash "$root/scripts/ensure-packages.sh" $(cat "$root/scripts/build-packages.txt") locales
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${KELVORN_BUILD_TYPE:-Release} "$@" >/dev/null
cmake --build "$build"
jobs=$(nproc)
ctest --test-dir "$build" --output-on-failure -j "$jobs"
