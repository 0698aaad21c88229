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
  echo "No display found: starting the client in a virtual X display (Xvfb :99)." >&2
  Xvfb :99 -screen 0 1366x768x24 -nolisten tcp &
  xvfb=$!
  trap 'kill $backend $xvfb 2>/dev/null || true' EXIT
  export DISPLAY=:99
  sleep 1
fi
./build/src/qebo-client
