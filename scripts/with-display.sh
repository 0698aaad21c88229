#!/usr/bin/env bash
# Runs a command in a fresh virtual X display (Xvfb) with a window manager (openbox), as the
# desktop tests and benchmarks need: the program's window is maximized by a window manager.
#   scripts/with-display.sh COMMAND [ARGS...]
set -uo pipefail
for need in xvfb-run:xvfb xauth:xauth openbox:openbox; do
  if ! command -v "${need%%:*}" >/dev/null; then
    echo "with-display: ${need%%:*} not found: install the Debian package ${need#*:} (bash scripts/setup.sh)" >&2
    exit 1
  fi
done
exec xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" bash -c '
  openbox >/dev/null 2>&1 &
  wm=$!
  sleep 0.5
  "$@"
  rc=$?
  kill $wm 2>/dev/null
  exit $rc
' with-display "$@"
