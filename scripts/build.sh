#!/usr/bin/env bash
# The build steps run.sh and test.sh share: install the Debian packages that are missing, configure
# with Ninja, build. Sourced, it defines
#   kelvorn_build <build folder> <build type> <target, or all> [cmake arguments...]
# which also installs the packages named in KELVORN_EXTRA_PACKAGES.
kelvorn_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

kelvorn_build() {
  local build=$1 type=$2 target=$3
  shift 3
  # shellcheck disable=SC2046,SC2086  # package lists are split into words on purpose
  bash "$kelvorn_root/scripts/ensure-packages.sh" $(cat "$kelvorn_root/scripts/build-packages.txt") \
    ${KELVORN_EXTRA_PACKAGES:-}
  # KELVORN_WERROR=ON in the environment (CI sets it) makes warnings errors.
  cmake -S "$kelvorn_root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$type" \
    -DKELVORN_WERROR="${KELVORN_WERROR:-OFF}" "$@" >/dev/null
  cmake --build "$build" --target "$target"
}
