#!/usr/bin/env bash
# Builds Kelvorn with its tests and benchmarks (installing what is missing) and runs every test.
# KELVORN_BUILD_DIR chooses the build folder, KELVORN_BUILD_TYPE the build type; extra arguments go
# to cmake.
set -euo pipefail
source "$(dirname "$0")/build.sh"
build=${KELVORN_BUILD_DIR:-$kelvorn_root/build}
# chromium and a font for the report page's browser tests (ctest -L browser).
KELVORN_EXTRA_PACKAGES="locales chromium fonts-dejavu-core" kelvorn_build "$build" "${KELVORN_BUILD_TYPE:-Release}" all "$@"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
