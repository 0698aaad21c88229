#!/usr/bin/env bash
# The light road through the real program (bench/light-road.mjs) under Xvfb with a window manager.
#   QEBO_BUILD_DIR=build bash bench/light-road.sh
set -euo pipefail
cd "$(dirname "$0")/.."
export QEBO_BUILD_DIR=${QEBO_BUILD_DIR:-$PWD/build}
exec scripts/with-display.sh node bench/light-road.mjs
