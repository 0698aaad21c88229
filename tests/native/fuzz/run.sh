#!/usr/bin/env bash
# The native fuzz targets: built with clang, libFuzzer and AddressSanitizer in a build folder of
# their own (the gcc build stays as it is), each run for SECONDS side by side, then one line per
# target with its executions. A target that finds a fault stops, keeps the input under
# <build>/fuzz-artifacts/<target>/ and makes the script fail with the end of its log.
#   bash tests/native/fuzz/run.sh [SECONDS] [TARGET...]     (default 600 s, all targets)
# The test command runs a short round. Corpora grow in <build>/fuzz-corpus/ across runs by hand;
# the seeds beside this script are read, never written. QEBO_FUZZ_BUILD_DIR (default
# build-fuzz) moves the build, QEBO_JOBS (default 4) sets the build's jobs. Needs the page built.
set -euo pipefail
cd "$(dirname "$0")/../../.."
here=tests/native/fuzz
seconds=${1:-600}
[ $# -gt 0 ] && shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(asset_resolve_fuzz asset_http_fuzz write_serial_fuzz tty_lister_fuzz)
build=${QEBO_FUZZ_BUILD_DIR:-build-fuzz}

cmake -S . -B "$build" -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DQEBO_FUZZ=ON \
  -DQEBO_SANITIZE=address -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"${QEBO_JOBS:-4}" --target fuzz_targets >"$build/fuzz-build.log" 2>&1 ||
  { tail -40 "$build/fuzz-build.log"; exit 1; }

# The page's own file names, so the resolver meets real keys as well as invented ones.
dict_dir=$build/fuzz-dict
mkdir -p "$dict_dir"
{
  (cd dist && find . -type f | sed 's|^\.||') | while read -r f; do printf '"%s"\n' "$f"; done
  cat "$here/asset_http_fuzz.dict"
} >"$dict_dir/asset_resolve_fuzz.dict"
cp "$dict_dir/asset_resolve_fuzz.dict" "$dict_dir/asset_http_fuzz.dict"
cp "$here/write_serial_fuzz.dict" "$dict_dir/write_serial_fuzz.dict"

asan=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export LSAN_OPTIONS=suppressions=$PWD/$here/lsan.supp
pids=()
for t in "${targets[@]}"; do
  corpus=$build/fuzz-corpus/$t artifacts=$build/fuzz-artifacts/$t/
  mkdir -p "$corpus" "$artifacts"
  dict=()
  [ -f "$dict_dir/$t.dict" ] && dict=(-dict="$dict_dir/$t.dict")
  # Library frames have no frame pointers: the HTTP target unwinds fully so the suppression
  # of libsoup's own leak can match.
  opts=$asan
  [ "$t" = asset_http_fuzz ] && opts=$asan:fast_unwind_on_malloc=0
  ASAN_OPTIONS=$opts "$build/tests/native/fuzz/$t" -max_total_time="$seconds" -timeout=10 -max_len=4096 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts" "${dict[@]}" "$corpus" "$here/seeds/$t" \
    >"$build/fuzz-$t.log" 2>&1 &
  pids+=($!)
done

failed=()
for i in "${!targets[@]}"; do
  wait "${pids[$i]}" || failed+=("${targets[$i]}")
done

echo
printf '%-20s %14s %9s %12s %8s\n' target executions seconds 'execs/s' corpus
for t in "${targets[@]}"; do
  log=$build/fuzz-$t.log
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  took=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)
  files=$(find "$build/fuzz-corpus/$t" -type f | wc -l)
  rate=$([ -n "$runs" ] && [ -n "$took" ] && [ "$took" -gt 0 ] && echo $((runs / took)) || echo -)
  printf '%-20s %14s %9s %12s %8s\n' "$t" "${runs:--}" "${took:--}" "$rate" "$files"
done
for t in "${failed[@]}"; do
  echo
  echo "=== $t found a fault (input kept in $build/fuzz-artifacts/$t/) ==="
  tail -60 "$build/fuzz-$t.log"
done
[ ${#failed[@]} -eq 0 ]
