#!/usr/bin/env bash
# Installs what the build needs, builds, and runs the whole test suite. The GPU tests run under
# the Khronos validation layer, and any validation error fails the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
[ "${SKIP_INSTALL:-0}" = 1 ] || bash "$root/scripts/as-root.sh"
BUILD_DIR=$build bash "$root/scripts/build.sh"

cd "$build"
jobs=$(nproc)
log=$(mktemp)
trap 'rm -f "$log" "$log.gpu"' EXIT

status=0
ctest --output-on-failure -j "$jobs" -LE gpu --timeout 900 2>&1 | tee "$log" || status=1

VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation \
  ctest --output-on-failure -V -j "$jobs" -L gpu --timeout 900 > "$log.gpu" 2>&1 || status=1
grep -E '^[0-9]+/[0-9]+ Test|tests passed|tests failed|Validation Error' "$log.gpu" || true
if grep -q "Validation Error" "$log.gpu"; then
  echo "validation errors in the GPU tests:"
  grep -B2 -A8 "Validation Error" "$log.gpu" | head -100
  status=1
fi
if grep -q "Failed\|\*\*\*" "$log.gpu"; then grep -A30 "Failed\|\*\*\*" "$log.gpu" | head -200; fi

summary() {
  local f=$1 total failed
  total=$(grep -oE 'tests failed out of [0-9]+' "$f" | tail -n 1 | grep -oE '[0-9]+$' || echo 0)
  failed=$(grep -oE '[0-9]+ tests failed' "$f" | tail -n 1 | grep -oE '^[0-9]+' || echo 0)
  echo "${total:-0} ${failed:-0}"
}
read -r t1 f1 < <(summary "$log")
read -r t2 f2 < <(summary "$log.gpu")
passed=$(( t1 - f1 + t2 - f2 )); failed=$(( f1 + f2 ))
[ "$failed" -eq 0 ] || status=1
echo "tests: $passed passed, $failed failed"
exit $status
