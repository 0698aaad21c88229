#!/usr/bin/env bash
# The light road through the real program (bench/light-road.mjs) under Xvfb with a window manager.
#   QEBO_BUILD_DIR=build bash bench/light-road.sh
set -euo pipefail
cd "$(dirname "$0")/.."
export QEBO_BUILD_DIR=${QEBO_BUILD_DIR:-$PWD/build}
exec xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" bash -c '
  openbox >/dev/null 2>&1 &
  wm=$!
  rc=0
  node bench/light-road.mjs || rc=$?
  kill $wm 2>/dev/null
  exit $rc
'
