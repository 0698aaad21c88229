#!/usr/bin/env bash
# Clicks in the real window beside headful Chromium (bench/real-window.mjs) under Xvfb with a
# window manager. The page in dist/ and the one embedded in the build must be built for
# QEBO_BACKEND_PORT.
#   QEBO_BUILD_DIR=build QEBO_BACKEND_PORT=8787 bash bench/real-window.sh
set -euo pipefail
cd "$(dirname "$0")/.."
export QEBO_BUILD_DIR=${QEBO_BUILD_DIR:-$PWD/build}
exec scripts/with-display.sh node bench/real-window.mjs
