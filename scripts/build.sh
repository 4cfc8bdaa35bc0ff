#!/usr/bin/env bash
# Configures and builds everything into build/ (or $BUILD_DIR).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
# One compile job per core, but no more than the free memory holds (about 1 GiB per job), so a
# build on a busy or small machine does not run out of memory.
jobs=${JOBS:-}
if [ -z "$jobs" ]; then
  jobs=$(nproc)
  if [ -r /proc/meminfo ]; then
    avail_kb=$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo)
    by_mem=$(( avail_kb / 1100000 ))
    [ "$by_mem" -lt 1 ] && by_mem=1
    [ "$by_mem" -lt "$jobs" ] && jobs=$by_mem
  fi
fi
cmake --build "$build" --parallel "$jobs"
