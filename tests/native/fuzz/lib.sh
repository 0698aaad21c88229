# Sourced by run.sh (timed random rounds, by hand) and fixed_round.sh (the test command's round),
# from the repository root: the clang build of the targets, their dictionaries, how one target
# is run, and the closing table. QEBO_FUZZ_BUILD_DIR (default build-fuzz) moves the build,
# QEBO_JOBS (default 2) sets the build's jobs, QEBO_DIST_DIR (default dist) names the built page
# the targets embed and take their file names from.
here=tests/native/fuzz
build=${QEBO_FUZZ_BUILD_DIR:-build-fuzz}
dist=${QEBO_DIST_DIR:-$PWD/dist}
all_targets=(asset_resolve_fuzz asset_http_fuzz write_serial_fuzz tty_lister_fuzz)

# Builds the targets and writes their dictionaries to $build/fuzz-dict/.
fuzz_build() {
  cmake -S . -B "$build" -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DQEBO_FUZZ=ON \
    -DQEBO_SANITIZE=address -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEBO_DIST_DIR="$dist" >/dev/null || return 1
  cmake --build "$build" -j"${QEBO_JOBS:-2}" --target fuzz_targets >"$build/fuzz-build.log" 2>&1 ||
    { tail -40 "$build/fuzz-build.log"; return 1; }
  # The page's own file names, so the resolver meets real keys as well as invented ones; sorted,
  # so the same page gives the same dictionary whatever order the file system lists it in.
  local dicts=$build/fuzz-dict
  mkdir -p "$dicts"
  {
    (cd "$dist" && find . -type f | sed 's|^\.||' | LC_ALL=C sort) | while read -r f; do printf '"%s"\n' "$f"; done
    cat "$here/asset_http_fuzz.dict"
  } >"$dicts/asset_resolve_fuzz.dict"
  cp "$dicts/asset_resolve_fuzz.dict" "$dicts/asset_http_fuzz.dict"
  cp "$here/write_serial_fuzz.dict" "$dicts/write_serial_fuzz.dict"
}

# The committed inputs of a target, one path a line in a fixed order: its seeds and the inputs
# kept from earlier faults (regressions/<target>/).
fuzz_inputs() {
  local d dirs=()
  for d in "$here/seeds/$1" "$here/regressions/$1"; do [ -d "$d" ] && dirs+=("$d"); done
  [ ${#dirs[@]} -eq 0 ] || find "${dirs[@]}" -type f | LC_ALL=C sort
}

# fuzz_run TARGET LOG [libFuzzer arguments...]: one libFuzzer process, output added to LOG. A fault
# stops it and keeps the input under $build/fuzz-artifacts/TARGET/.
# The limits only a real fault reaches: an input takes milliseconds and a whole process a few
# hundred MiB, also on a loaded machine, so a minute per input (libFuzzer's SIGALRM comes every
# 31 s) and 4 GiB are a hang and a leak, never a slow moment.
fuzz_run() {
  local t=$1 log=$2
  shift 2
  local artifacts=$build/fuzz-artifacts/$t/ dict=() opts=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
  mkdir -p "$artifacts"
  [ -f "$build/fuzz-dict/$t.dict" ] && dict=(-dict="$build/fuzz-dict/$t.dict")
  # Library frames have no frame pointers: the HTTP target unwinds fully so a suppression of
  # a library's own leak can match. Its leaks are looked for when the process ends, not per
  # input: a connection's objects may outlive the input that opened it by a turn of the
  # context, and counting them per input would run such inputs again and change the round.
  local per_input_leaks=1
  if [ "$t" = asset_http_fuzz ]; then
    opts=$opts:fast_unwind_on_malloc=0
    per_input_leaks=0
  fi
  ASAN_OPTIONS=$opts LSAN_OPTIONS=suppressions=$PWD/$here/lsan.supp \
    "$build/tests/native/fuzz/$t" -timeout=60 -rss_limit_mb=4096 -max_len=4096 -print_final_stats=1 \
    -detect_leaks=$per_input_leaks -artifact_prefix="$artifacts" "${dict[@]}" "$@" >>"$log" 2>&1
}

# fuzz_side_by_side FUNCTION TARGET... : FUNCTION TARGET for every target at once, one process
# each, then the closing table; fails when any of them did.
fuzz_side_by_side() {
  local each=$1 i t pids=()
  shift
  for t in "$@"; do
    "$each" "$t" &
    pids+=($!)
  done
  failed=()
  for i in "${!pids[@]}"; do
    wait "${pids[$i]}" || failed+=("${@:i+1:1}")
  done
  fuzz_report "$@"
}

# fuzz_report TARGET... : one line per target from its log $build/fuzz-<target>.log (executions,
# seconds, and libFuzzer's closing coverage, features and corpus size), then the end of the log
# of each target named in the array `failed`.
fuzz_report() {
  local t log last runs took rate
  echo
  printf '%-20s %11s %8s %9s %6s %7s %7s\n' target executions seconds 'execs/s' cov ft corpus
  for t in "$@"; do
    log=$build/fuzz-$t.log
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    took=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)
    last=$(grep -E '^#[0-9]+[[:space:]]+DONE ' "$log" | tail -1 || true)  # none after a fault
    rate=$([ -n "$runs" ] && [ -n "$took" ] && [ "$took" -gt 0 ] && echo $((runs / took)) || echo -)
    printf '%-20s %11s %8s %9s %6s %7s %7s\n' "$t" "${runs:--}" "${took:--}" "$rate" \
      "$(figure cov "$last")" "$(figure ft "$last")" "$(figure corp "$last")"
  done
  for t in "${failed[@]}"; do
    echo
    echo "=== $t found a fault (input kept in $build/fuzz-artifacts/$t/) ==="
    tail -60 "$build/fuzz-$t.log"
  done
  [ ${#failed[@]} -eq 0 ]
}

# figure NAME LINE: the number after "NAME: " in a libFuzzer status line, or "-".
figure() {
  local n
  n=$(sed -n "s/.* $1: \([0-9]*\).*/\1/p" <<<"$2")
  echo "${n:--}"
}
