#!/usr/bin/env bash
# The main job on the sample level shipped in samples/: installs what is needed, builds, then
# compiles the sample room with quarrow into build/sample/ (or $SAMPLE_OUT): room.bsp,
# room.texinfo.json and room.prt beside a copy of the map and its WAD.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
[ "${SKIP_INSTALL:-0}" = 1 ] || bash "$root/scripts/as-root.sh"
BUILD_DIR=$build bash "$root/scripts/build.sh"

out=${SAMPLE_OUT:-$build/sample}
mkdir -p "$out"
cp "$root"/samples/room/room.map "$root"/samples/room/tandrel_sample.wad "$out"/

echo "== quarrow: compiling samples/room/room.map into $out"
"$build/bin/quarrow" "$out/room.map"
ls -l "$out"
