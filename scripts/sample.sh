#!/usr/bin/env bash
# The main job on the sample level shipped in samples/: installs what is needed, builds, then
# compiles the sample map with quarrow (and runs the later stages as they arrive).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
[ "${SKIP_INSTALL:-0}" = 1 ] || bash "$root/scripts/as-root.sh"
BUILD_DIR=$build bash "$root/scripts/build.sh"

out=${SAMPLE_OUT:-$build/sample}
mkdir -p "$out"
cp "$root"/samples/room/* "$out"/ 2>/dev/null || true

if [ -x "$build/bin/quarrow" ] && [ -f "$out/room.map" ]; then
  echo "== quarrow: compiling samples/room/room.map into $out"
  "$build/bin/quarrow" "$out/room.map"
  ls -l "$out"
else
  echo "quarrow is not built yet: the libraries build and their tests run (scripts/test.sh)."
fi
