#!/usr/bin/env bash
# The real program in a real window: an Xvfb display with a window manager, then the desktop
# test suites (ctest label "desktop" and tests/desktop/*.test.ts).
set -uo pipefail
cd "$(dirname "$0")/../.."
export QEBO_BUILD_DIR=${QEBO_BUILD_DIR:-$PWD/build}
exec xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" bash -c '
  openbox >/dev/null 2>&1 &
  wm=$!
  rc=0
  ctest --test-dir "$QEBO_BUILD_DIR" --output-on-failure -L desktop || rc=1
  npx vitest run -c vitest.desktop.config.ts || rc=1
  kill $wm 2>/dev/null
  exit $rc
'
