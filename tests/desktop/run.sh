#!/usr/bin/env bash
# The real program in a real window: the desktop test suites (ctest label "desktop" and
# tests/desktop/*.test.ts) in a virtual X display with a window manager.
set -uo pipefail
cd "$(dirname "$0")/../.."
export QEBO_BUILD_DIR=${QEBO_BUILD_DIR:-$PWD/build}
exec scripts/with-display.sh bash -c '
  rc=0
  ctest --test-dir "$QEBO_BUILD_DIR" --output-on-failure -L desktop || rc=1
  npx vitest run -c vitest.desktop.config.ts || rc=1
  exit $rc
'
