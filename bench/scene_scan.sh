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

# Best of five runs of wc -l, by wall-clock time and by CPU time (user +
# system), in the units the scan tool prints.
TIMEFORMAT='%R %U %S'
wc_times="$(for _ in 1 2 3 4 5; do { time wc -l <"$SCENE" >/dev/null; } 2>&1; done)"
read -r WC_MBPS WC_CPU_MBPS < <(awk -v bytes="$BYTES" '
  { wall = $1; cpu = $2 + $3
    if (NR == 1 || wall < best_wall) best_wall = wall
    if (NR == 1 || cpu < best_cpu) best_cpu = cpu }
  END { printf "%d %d\n", bytes / best_wall / 1e6, bytes / (best_cpu > 0 ? best_cpu : 0.001) / 1e6 }' \
  <<<"$wc_times")
echo "wc -l: $(wc -l <"$SCENE") lines; best of 5: $WC_MBPS MB/s wall-clock, $WC_CPU_MBPS MB/s CPU time"

SCAN_OUTPUT="$("$BUILD_DIR/scene_scan_tool" "$SCENE" 5)"
echo "$SCAN_OUTPUT"
SCAN_MBPS="$(sed -n 's/^scan: best [0-9.]* s = \([0-9]*\) MB\/s.*/\1/p' <<<"$SCAN_OUTPUT")"
SCAN_CPU_MBPS="$(sed -n 's/^scan CPU time: best [0-9.]* s = \([0-9]*\) MB\/s.*/\1/p' <<<"$SCAN_OUTPUT")"
echo "scan / wc -l: $(( SCAN_MBPS * 100 / WC_MBPS ))% wall-clock, $(( SCAN_CPU_MBPS * 100 / WC_CPU_MBPS ))% CPU time"
