#!/usr/bin/env bash
# Start-up benchmark: where the time goes up to the first paint, and the memory of every
# process, of the program beside Chromium in app mode on the same page, under Xvfb with openbox
# (see bench/startup.mjs): the login screen with fresh website data, and the floor of 300
# tables with a stored session.
#   bench/startup.sh [runs] [login|floor|both]
# Environment: BENCH_BUILD_DIR (default build-bench), QEBO_DIST_DIR (default dist, built here for
# the stand-in on QEBO_BACKEND_PORT, default 8787).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BENCH_BUILD_DIR:-build-bench}
dist=${QEBO_DIST_DIR:-$PWD/dist}
port=${QEBO_BACKEND_PORT:-8787}
if [ -z "${QEBO_DIST_DIR:-}" ]; then
  VITE_API_BASE_URL=http://127.0.0.1:$port/api VITE_SOCKET_URL=ws://127.0.0.1:$port/socket npx vite build --logLevel warn
fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQEBO_DIST_DIR="$dist" >/dev/null
cmake --build "$build" -j4 --target qebo-client-test >/dev/null
QEBO_BACKEND_PORT=$port exec scripts/with-display.sh dbus-run-session -- node bench/startup.mjs "$build" "$dist" "${1:-9}" "${2:-both}"
