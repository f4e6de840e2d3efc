#!/usr/bin/env bash
# Builds Kelvorn (installing what is missing) and starts it with the sample TRAIN.TXT beside it.
set -euo pipefail
source "$(dirname "$0")/build.sh"
kelvorn_build "$kelvorn_root/build" Release kelvorn
# The batch search program is built beside the window.
cmake --build "$kelvorn_root/build" --target kelvorn-search
exec "$kelvorn_root/build/bin/kelvorn"
