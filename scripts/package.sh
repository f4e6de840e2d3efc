#!/usr/bin/env bash
# Builds Kelvorn's programs (installing what is missing) in a build folder of their own, without tests
# and benchmarks, and makes the Debian package there: build-package/kelvorn_<version>_<arch>.deb.
# KELVORN_PACKAGE_BUILD_DIR chooses the folder; extra arguments go to cmake.
set -euo pipefail
source "$(dirname "$0")/build.sh"
build=${KELVORN_PACKAGE_BUILD_DIR:-$kelvorn_root/build-package}
kelvorn_build "$build" Release all -DKELVORN_BUILD_TESTS=OFF -DKELVORN_BUILD_BENCH=OFF "$@"
cpack --config "$build/CPackConfig.cmake" -B "$build" >/dev/null
ls "$build"/kelvorn_*.deb
