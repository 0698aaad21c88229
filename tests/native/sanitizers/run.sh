#!/usr/bin/env bash
# The native suites of a sanitizer build: `run.sh address|thread BUILD_DIR [JOBS]`. Everything
# but the window runs side by side; the window layer's tests (ctest label "desktop") then run one
# at a time in a virtual display, as the plain build's do. Reports that come from libraries built
# without the sanitizer (GLib, GTK, WebKit) are suppressed by name in the files beside this
# script, each entry with its reason; our own frames are never suppressed.
set -uo pipefail
san=${1:?address or thread}
build=${2:?build folder}
jobs=${3:-1}
here=$(cd "$(dirname "$0")" && pwd)
cd "$here/../../.."

# GLib's slice allocator hides allocations from the sanitizers' own allocator.
export G_SLICE=always-malloc
case $san in
  address)
    # Full stacks through the libraries (built without frame pointers): the suppressions name
    # their functions.
    export ASAN_OPTIONS=detect_stack_use_after_return=1:check_initialization_order=1:fast_unwind_on_malloc=0
    export LSAN_OPTIONS=suppressions=$here/lsan.supp:print_suppressions=0
    ;;
  thread)
    # A report ends the process at once, so one in a test's child process fails its test too.
    export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$here/tsan.supp:print_suppressions=0
    ;;
  *) echo "run.sh: unknown sanitizer $san" >&2; exit 2 ;;
esac

rc=0
ctest --test-dir "$build" --output-on-failure -j"$jobs" -LE desktop || rc=1
scripts/with-display.sh ctest --test-dir "$build" --output-on-failure -L desktop || rc=1
exit $rc
