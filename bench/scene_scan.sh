#!/usr/bin/env bash
# Scan speed and peak memory of the scene scanner on a warm generated scene,
# beside `wc -l` on the same file.
#
#   bench/scene_scan.sh [SIZE_MB]      (default 1024)
#
# Builds the bench tools in a Release build folder (QB_BENCH_BUILD_DIR,
# default build-bench), writes the scene under a fresh folder in /tmp, reads
# it once to warm the page cache, and deletes it at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

SIZE_MB="${1:-1024}"
BUILD_DIR="${QB_BENCH_BUILD_DIR:-build-bench}"
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DQB_BENCH=ON -DQB_SANITIZE=OFF \
  -DQB_TESTS=OFF >/dev/null
cmake --build "$BUILD_DIR" -j 2 --target gen_scene_tool scene_scan_tool >/dev/null

WORK_DIR="$(mktemp -d /tmp/qb-scene-bench-XXXXXX)"
trap 'rm -rf "$WORK_DIR"' EXIT
SCENE="$WORK_DIR/scene.vrscene"
"$BUILD_DIR/gen_scene_tool" "$SCENE" "$SIZE_MB"
BYTES="$(stat -c %s "$SCENE")"
cat "$SCENE" >/dev/null

best_ns=""
for _ in 1 2 3 4 5; do
  start="$(date +%s%N)"
  lines="$(wc -l <"$SCENE")"
  elapsed=$(( $(date +%s%N) - start ))
  if [ -z "$best_ns" ] || [ "$elapsed" -lt "$best_ns" ]; then best_ns="$elapsed"; fi
done
WC_MBPS=$(( BYTES * 1000 / best_ns ))
echo "wc -l: $lines lines, best of 5 runs $(( best_ns / 1000000 )) ms = $WC_MBPS MB/s"

SCAN_OUTPUT="$("$BUILD_DIR/scene_scan_tool" "$SCENE" 5)"
echo "$SCAN_OUTPUT"
SCAN_MBPS="$(sed -n 's/^scan: best [0-9.]* s = \([0-9]*\) MB\/s.*/\1/p' <<<"$SCAN_OUTPUT")"
echo "scan / wc -l: $(( SCAN_MBPS * 100 / WC_MBPS ))%"
