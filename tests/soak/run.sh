#!/usr/bin/env bash
# The soak scripts, by hand or through `bash scripts/test.sh --soak`: each bounded in time,
# loopback only, its figures on its last lines. The desktop ones run under a virtual display.
#   bash tests/soak/run.sh [serial|stop|sync|socket|memory ...]     (default: all)
# Needs the native build (QEBO_BUILD_DIR, default build) and the page built for the stand-in's
# port (QEBO_BACKEND_PORT, default 8787) where a soak signs in.
set -uo pipefail
cd "$(dirname "$0")/../.."
export QEBO_BUILD_DIR=${QEBO_BUILD_DIR:-$PWD/build}
soaks=("$@")
[ ${#soaks[@]} -gt 0 ] || soaks=(serial stop sync socket memory)
failed=()
for s in "${soaks[@]}"; do
  echo "=== soak: $s ==="
  case $s in
    serial | stop | memory) scripts/with-display.sh node "tests/soak/$s.mjs" ;;
    sync) node tests/soak/sync.mjs ;;
    socket)
      figures=$(mktemp)
      SOAK_FIGURES=$figures npx vitest run -c vitest.soak.config.ts "tests/soak/$s.soak.ts"
      rc=$?
      cat "$figures"
      rm -f "$figures"
      [ $rc -eq 0 ] && echo "all goals met"
      [ $rc -eq 0 ]
      ;;
    *) echo "no soak named $s"; false ;;
  esac || failed+=("$s")
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "soaks that missed their goals: ${failed[*]}"
  exit 1
fi
echo "every soak met its goals"
