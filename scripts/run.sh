#!/usr/bin/env bash
# Sets up, builds and starts the client against the stand-in back end in demo mode
# (sample venue; sign in with the demo account shown in README.md).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh

node tests/backend/server.mjs --demo &
backend=$!
trap 'kill $backend 2>/dev/null || true' EXIT

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  # a screen of the venues' size, with a window manager that maximizes the window as it asks
  echo "No display found: starting the client in a virtual X display (1366x768, openbox)." >&2
  QEBO_SCREEN=1366x768x24 scripts/with-display.sh ./build/src/qebo-client
else
  ./build/src/qebo-client
fi
