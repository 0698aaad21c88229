#!/usr/bin/env bash
# Serial round trips through the real window (bench/serial.mjs) under Xvfb with a window manager.
#   QEBO_BUILD_DIR=build bash bench/serial.sh
set -euo pipefail
cd "$(dirname "$0")/.."
export QEBO_BUILD_DIR=${QEBO_BUILD_DIR:-$PWD/build}
exec scripts/with-display.sh node bench/serial.mjs
