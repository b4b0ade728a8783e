#!/usr/bin/env bash
# Speed of the receipts' file hashing with --hash-all on a warm generated
# scene, beside `xxhsum -H2` (the same XXH3-128) on the same file in the
# same run. Fails when the hashes differ or the tool reaches less than 0.8
# of xxhsum's speed.
#
#   bench/file_hash.sh [SIZE_MB]      (default 1024)
#
# Builds the bench tools in a Release build folder (QB_BENCH_BUILD_DIR,
# default build-bench), writes the scene under a fresh folder in /tmp, reads
# it once to warm the page cache, and deletes it at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

SIZE_MB="${1:-1024}"
BUILD_DIR="${QB_BENCH_BUILD_DIR:-build-bench}"
command -v xxhsum >/dev/null || { echo "xxhsum is missing: scripts/deps installs it" >&2; exit 1; }
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DQB_BENCH=ON -DQB_SANITIZE=OFF \
  -DQB_TESTS=OFF >/dev/null
cmake --build "$BUILD_DIR" -j 2 --target gen_scene_tool file_hash_tool >/dev/null

WORK_DIR="$(mktemp -d /tmp/qb-hash-bench-XXXXXX)"
trap 'rm -rf "$WORK_DIR"' EXIT
SCENE="$WORK_DIR/scene.vrscene"
"$BUILD_DIR/gen_scene_tool" "$SCENE" "$SIZE_MB"
BYTES="$(stat -c %s "$SCENE")"
cat "$SCENE" >/dev/null

# Best of five wall-clock times of each, taken in turns so that both see
# the same machine.
TIMEFORMAT='%R'
best_xxhsum=""
best_tool=""
for _ in 1 2 3 4 5; do
  # (xxhsum draws its progress on standard error.)
  t="$({ time xxhsum -H2 "$SCENE" >"$WORK_DIR/xxhsum.out" 2>/dev/null; } 2>&1)"
  if [[ -z $best_xxhsum ]] || awk -v a="$t" -v b="$best_xxhsum" 'BEGIN { exit !(a < b) }'; then
    best_xxhsum="$t"
  fi
  out="$("$BUILD_DIR/file_hash_tool" "$SCENE" --runs 1)"
  t="$(sed -n 's/^hash-all: best \([0-9.]*\) s.*/\1/p' <<<"$out")"
  if [[ -z $best_tool ]] || awk -v a="$t" -v b="$best_tool" 'BEGIN { exit !(a < b) }'; then
    best_tool="$t"
  fi
done

XXHSUM_HASH="$(cut -d' ' -f1 "$WORK_DIR/xxhsum.out")"
TOOL_HASH="$(sed -n 's/^hash: \([0-9a-f]*\) .*/\1/p' <<<"$out")"
echo "xxhsum -H2:  $XXHSUM_HASH  best of 5: $best_xxhsum s = $(awk -v b="$BYTES" -v t="$best_xxhsum" 'BEGIN { printf "%d", b / t / 1e6 }') MB/s"
echo "--hash-all:  $TOOL_HASH  best of 5: $best_tool s = $(awk -v b="$BYTES" -v t="$best_tool" 'BEGIN { printf "%d", b / t / 1e6 }') MB/s"
[[ $XXHSUM_HASH == "$TOOL_HASH" ]] || { echo "the hashes differ" >&2; exit 1; }
ratio="$(awk -v x="$best_xxhsum" -v t="$best_tool" 'BEGIN { printf "%.2f", x / t }')"
echo "--hash-all / xxhsum -H2: ${ratio}x (at least 0.80x wanted)"
awk -v r="$ratio" 'BEGIN { exit !(r >= 0.8) }'
