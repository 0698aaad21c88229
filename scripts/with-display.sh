#!/usr/bin/env bash
# Runs a command in a fresh virtual X display (Xvfb) with a window manager (openbox), as the
# desktop tests, the benchmarks and the demo without a display need: the program's window is
# maximized by a window manager.
#   [QEBO_SCREEN=WIDTHxHEIGHTxDEPTH] scripts/with-display.sh COMMAND [ARGS...]
set -uo pipefail
for need in xvfb-run:xvfb xauth:xauth openbox:openbox xprop:x11-utils; do
  if ! command -v "${need%%:*}" >/dev/null; then
    echo "with-display: ${need%%:*} not found: install the Debian package ${need#*:} (bash scripts/setup.sh)" >&2
    exit 1
  fi
done
exec xvfb-run -a -s "-screen 0 ${QEBO_SCREEN:-1600x1000x24} -nolisten tcp" bash -c '
  wm_log=$(mktemp)
  openbox >"$wm_log" 2>&1 &
  wm=$!
  # The window manager is in charge once it has named its check window on the root window; the
  # command starts after that, so that its first window is managed (maximized) from the start.
  # Bounded, with room for a busy two-core machine: without a window manager the command would
  # go on into failures that no longer point here (a window that is not maximized).
  ready=
  deadline=$((SECONDS + 30))
  while [ $SECONDS -lt $deadline ]; do
    if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; then ready=1; break; fi
    kill -0 $wm 2>/dev/null || break
    sleep 0.05
  done
  if [ -z "$ready" ]; then
    if kill -0 $wm 2>/dev/null; then
      echo "with-display: the window manager (openbox) has not started within 30 s; $1 not run" >&2
      kill $wm 2>/dev/null
    else
      echo "with-display: the window manager (openbox) ended as it started; $1 not run" >&2
    fi
    sed "s/^/  openbox: /" "$wm_log" >&2
    rm -f "$wm_log"
    exit 1
  fi
  rm -f "$wm_log"
  "$@"
  rc=$?
  kill $wm 2>/dev/null
  exit $rc
' with-display "$@"
