#!/usr/bin/env bash
# Runs a command in a fresh virtual X display (Xvfb) with a window manager (openbox), as the
# desktop tests, the benchmarks and the demo without a display need: the program's window is
# maximized by a window manager.
#   [QEBO_SCREEN=WIDTHxHEIGHTxDEPTH] scripts/with-display.sh COMMAND [ARGS...]
# The server picks its display itself (-displayfd: the first number whose lock it can take), so
# runs that start at the same moment on one machine never pick the same one.
set -uo pipefail
for need in Xvfb:xvfb openbox:openbox xprop:x11-utils; do
  if ! command -v "${need%%:*}" >/dev/null; then
    echo "with-display: ${need%%:*} not found: install the Debian package ${need#*:} (bash scripts/setup.sh)" >&2
    exit 1
  fi
done
work=$(mktemp -d)
xvfb= wm=
finish() {
  [ -n "$wm" ] && kill "$wm" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap finish EXIT
trap 'exit 143' TERM INT HUP

mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 "${QEBO_SCREEN:-1600x1000x24}" -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
# The server writes its display number once it takes connections; end of file if it ended.
display=
read -r -t 30 display <"$work/display"
if [ -z "$display" ]; then
  echo "with-display: Xvfb did not start within 30 s; $1 not run" >&2
  sed "s/^/  Xvfb: /" "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=:$display
unset XAUTHORITY

openbox >"$work/openbox.log" 2>&1 &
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
  else
    echo "with-display: the window manager (openbox) ended as it started; $1 not run" >&2
  fi
  sed "s/^/  openbox: /" "$work/openbox.log" >&2
  exit 1
fi
"$@"
