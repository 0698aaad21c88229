#!/usr/bin/env bash
# Start-up and memory benchmarks of the program beside Chromium in app mode on the same page,
# under Xvfb with openbox:
#   bench/startup.sh [runs] [login|floor|both]   first paint and memory (bench/startup.mjs)
#   bench/startup.sh [runs] memory               a 300-table floor for minutes (bench/floor-memory.mjs)
# Both programs run without desktop services on D-Bus (the address names no bus): with none at
# all, GLib would launch a bus of its own at every start of the program, which a desktop never
# does. When it may (root), the run gets a loopback of its own (a new network namespace), so other
# runs of the program on the machine cannot hold the origin's ports.
# Environment: BENCH_BUILD_DIR (default build-bench), QEBO_DIST_DIR (default dist, built here for
# the stand-in on QEBO_BACKEND_PORT, default 8787), BENCH_PROGRAM_ENV (extra environment for our
# program only), BENCH_MINUTES (memory, default 5).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BENCH_BUILD_DIR:-build-bench}
dist=${QEBO_DIST_DIR:-$PWD/dist}
port=${QEBO_BACKEND_PORT:-8787}
runs=${1:-9}
mode=${2:-both}
if [ -z "${QEBO_DIST_DIR:-}" ]; then
  VITE_API_BASE_URL=http://127.0.0.1:$port/api VITE_SOCKET_URL=ws://127.0.0.1:$port/socket npx vite build --logLevel warn
fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQEBO_DIST_DIR="$dist" >/dev/null
cmake --build "$build" -j4 --target qebo-client-test >/dev/null
if [ "$mode" = memory ]; then
  cmd=(node bench/floor-memory.mjs "$build" "$dist" "$runs")
else
  cmd=(node bench/startup.mjs "$build" "$dist" "$runs" "$mode")
fi
export QEBO_BACKEND_PORT=$port DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent
if unshare -n true 2>/dev/null; then
  # A network namespace with only its loopback has no route out, so GLib's network monitor (and
  # with it the web view's navigator.onLine) says there is no network, and the page opens with
  # its offline alert over the screen to be measured. GLib's base monitor takes the network as
  # there, as on a venue's machine; Chromium's own reading is online there either way.
  export GIO_USE_NETWORK_MONITOR=base
  exec unshare -n bash -c 'ip link set lo up && exec scripts/with-display.sh "$@"' isolated "${cmd[@]}"
fi
exec scripts/with-display.sh "${cmd[@]}"
