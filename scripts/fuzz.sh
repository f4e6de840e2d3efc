#!/usr/bin/env bash
# Builds the fuzz targets of the training data parser and of the table reader with clang
# (AddressSanitizer, UndefinedBehaviorSanitizer and libFuzzer) in its own build folder and runs each
# for a bounded time.
# Usage: scripts/fuzz.sh [seconds]   (default 60; also KELVORN_FUZZ_SECONDS, KELVORN_FUZZ_BUILD_DIR)
# Exits non-zero when the fuzzer finds a crash, a sanitizer report or a broken invariant; the input
# that caused it is kept in <build>/fuzz-artifacts.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-${KELVORN_FUZZ_SECONDS:-60}}
build=${KELVORN_FUZZ_BUILD_DIR:-$root/build-fuzz}

bash "$root/scripts/ensure-packages.sh" clang libclang-rt-14-dev cmake ninja-build
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKELVORN_FUZZ=ON -DKELVORN_SANITIZE=ON -DKELVORN_WERROR="${KELVORN_WERROR:-OFF}" \
  -DKELVORN_BUILD_UI=OFF -DKELVORN_BUILD_TESTS=OFF -DKELVORN_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target loader_fuzz tables_fuzz

# The working corpus grows in the build folder; the seeds in the source tree stay as they are.
corpus="$build/fuzz-corpus/loader"
artifacts="$build/fuzz-artifacts"
mkdir -p "$corpus" "$artifacts"
echo "Fuzzing the training data parser for ${seconds} s"
"$build/bin/loader_fuzz" "$corpus" "$root/loader/fuzz/corpus" \
  -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$artifacts/" -print_final_stats=1

corpus="$build/fuzz-corpus/tables"
mkdir -p "$corpus"
echo "Fuzzing the table reader for ${seconds} s"
"$build/bin/tables_fuzz" "$corpus" "$root/tool/tables/fuzz/corpus" \
  -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$artifacts/" -print_final_stats=1
