#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs the level reader fuzzer.
#   fuzz/run.sh [seconds]     (default 600; the corpus levels seed it when present)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${1:-600}
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTANDREL_BUILD_FUZZ=ON -DTANDREL_BUILD_TESTS=OFF -DTANDREL_BUILD_BENCH=OFF
fi
cmake --build "$build" --target fuzz_bsp_read --parallel "${FUZZ_JOBS:-4}"

work="$build/fuzz/bsp_read"
mkdir -p "$work/corpus" "$work/artifacts"
seeds=()
corpus="$root/../shared/corpus"
if [ -d "$corpus" ]; then
  # Small real files seed the search (big ones only slow each run down).
  while IFS= read -r f; do seeds+=("$f"); done < <(find "$corpus" \( -iname '*.bsp' -o -iname '*.lit' \) -size -200k | sort)
  seed_dir="$work/seeds"
  mkdir -p "$seed_dir"
  for f in "${seeds[@]}"; do ln -sf "$f" "$seed_dir/$(basename "$(dirname "$f")")-$(basename "$f")"; done
  set -- "$work/corpus" "$seed_dir"
else
  set -- "$work/corpus"
fi
exec "$build/fuzz/fuzz_bsp_read" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 \
  -max_len=4194304 -artifact_prefix="$work/artifacts/" -print_final_stats=1 "$@"
