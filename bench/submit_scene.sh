#!/usr/bin/env bash
# What a user waits for on a large V-Ray scene: full non-interactive
# submissions of the Release tool against the stand-in agent, the big scene
# minus a tiny one, beside `wc -l` and `cat` on the same warm file, all in one
# run; then the peak memory of the big submission.
#
#   bench/submit_scene.sh [SIZE_MB] [RUNS]         (defaults: 1024, 5)
#
# SIZE_MB is the scene size; RUNS the number of timed runs of each command
# (the median counts). QB_BENCH_SPLIT=1 also times the same scene split into
# a main file and four included files. QB_BENCH_BUILD_DIR picks the Release
# build folder (default build-bench). Every file is written under a fresh
# folder in /tmp and deleted at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

SIZE_MB="${1:-1024}"
RUNS="${2:-5}"
BUILD_DIR="${QB_BENCH_BUILD_DIR:-build-bench}"
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DQB_BENCH=ON -DQB_SANITIZE=OFF \
  -DQB_TESTS=OFF >/dev/null
cmake --build "$BUILD_DIR" -j 2 --target gen_scene_tool quillbarrow-cli quillbarrow-agent-sim \
  >/dev/null

WORK_DIR="$(mktemp -d /tmp/qb-submit-bench-XXXXXX)"
AGENT_PID=""
cleanup() {
  if [ -n "$AGENT_PID" ]; then kill "$AGENT_PID" 2>/dev/null || true; wait "$AGENT_PID" 2>/dev/null || true; fi
  rm -rf "$WORK_DIR"
}
trap cleanup EXIT

mkdir -p "$WORK_DIR/big" "$WORK_DIR/tiny" "$WORK_DIR/split/parts" "$WORK_DIR/data"
BIG="$WORK_DIR/big/scene.vrscene"
TINY="$WORK_DIR/tiny/scene.vrscene"
"$BUILD_DIR/gen_scene_tool" "$BIG" "$SIZE_MB"
"$BUILD_DIR/gen_scene_tool" "$TINY" 1
BYTES="$(stat -c %s "$BIG")"
TINY_BYTES="$(stat -c %s "$TINY")"

# The stand-in agent on a free port; its first line is the port.
"$BUILD_DIR/quillbarrow-agent-sim" --port 0 >"$WORK_DIR/agent.out" 2>/dev/null &
AGENT_PID=$!
for _ in $(seq 100); do [ -s "$WORK_DIR/agent.out" ] && break; sleep 0.05; done
export QUILLBARROW_AGENT_URL="http://127.0.0.1:$(head -n 1 "$WORK_DIR/agent.out")"
export XDG_DATA_HOME="$WORK_DIR/data"

submit() {
  "$BUILD_DIR/quillbarrow-cli" submit --project-name bench --job-file "$1" --product vray \
    --product-version 6.0 --submission-name bench --machine-type cpu-16 --machines 1 \
    --skip-credits-budget --disable-project-upload --confirm </dev/null >"$WORK_DIR/submit.out" 2>&1 \
    || { cat "$WORK_DIR/submit.out" >&2; exit 1; }
  grep -q "Project submission accepted." "$WORK_DIR/submit.out" \
    || { cat "$WORK_DIR/submit.out" >&2; exit 1; }
}

# Seconds (wall clock) of one run of "$@".
seconds() {
  local start end
  start="$(date +%s.%N)"
  "$@"
  end="$(date +%s.%N)"
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f\n", b - a }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
mbps() { awk -v bytes="$1" -v s="$2" 'BEGIN { printf "%d", bytes / s / 1e6 }'; }

wc_l() { wc -l <"$1" >/dev/null; }
cat_file() { cat "$1" >/dev/null; }

# The split scene: the big scene's lines cut into five nearly equal parts; the
# main file holds the first part and includes the other four, one beside it
# and three in a subfolder.
SPLIT=""
if [ "${QB_BENCH_SPLIT:-0}" = 1 ]; then
  SPLIT="$WORK_DIR/split/scene.vrscene"
  split -n l/5 -d -a 1 "$BIG" "$WORK_DIR/split/part"
  mv "$WORK_DIR/split/part0" "$SPLIT"
  mv "$WORK_DIR/split/part1" "$WORK_DIR/split/part1.vrscene"
  for i in 2 3 4; do mv "$WORK_DIR/split/part$i" "$WORK_DIR/split/parts/part$i.vrscene"; done
  # Each part ends at a line end, so the include lines stand on lines of their own.
  printf '#include "part1.vrscene"\n' >>"$SPLIT"
  for i in 2 3 4; do printf '#include "parts/part%s.vrscene"\n' "$i" >>"$SPLIT"; done
fi

# Write the new files out (no writeback during the timed runs), warm the
# page cache and the agent, then interleave the commands run by run so that
# each sees the same state of the machine.
sync
cat "$BIG" "$TINY" ${SPLIT:+"$WORK_DIR"/split/*.vrscene "$WORK_DIR"/split/parts/*} >/dev/null
submit "$TINY"
: >"$WORK_DIR/times"
for _ in $(seq "$RUNS"); do
  {
    echo "wc $(seconds wc_l "$BIG")"
    echo "cat $(seconds cat_file "$BIG")"
    echo "tiny $(seconds submit "$TINY")"
    echo "big $(seconds submit "$BIG")"
    if [ -n "$SPLIT" ]; then echo "split $(seconds submit "$SPLIT")"; fi
  } >>"$WORK_DIR/times"
done
med() { awk -v k="$1" '$1 == k { print $2 }' "$WORK_DIR/times" | median; }
WC="$(med wc)"; CAT="$(med cat)"; TINY_S="$(med tiny)"; BIG_S="$(med big)"
SCENE_S="$(awk -v b="$BIG_S" -v t="$TINY_S" 'BEGIN { printf "%.6f", b - t }')"

echo "scene: $BYTES bytes ($SIZE_MB MB generated), median of $RUNS runs"
echo "wc -l:   ${WC} s = $(mbps "$BYTES" "$WC") MB/s"
echo "cat:     ${CAT} s = $(mbps "$BYTES" "$CAT") MB/s"
echo "submit:  ${BIG_S} s big, ${TINY_S} s tiny ($TINY_BYTES bytes)"
echo "scene cost: ${SCENE_S} s = $(mbps "$BYTES" "$SCENE_S") MB/s;" \
  "$(awk -v w="$WC" -v s="$SCENE_S" 'BEGIN { printf "%.2f", w / s }')x wc -l," \
  "$(awk -v c="$CAT" -v s="$SCENE_S" 'BEGIN { printf "%.2f", c / s }')x cat"
if [ -n "$SPLIT" ]; then
  SPLIT_S="$(awk -v b="$(med split)" -v t="$TINY_S" 'BEGIN { printf "%.6f", b - t }')"
  echo "split scene (main + 4 included files): ${SPLIT_S} s = $(mbps "$BYTES" "$SPLIT_S") MB/s;" \
    "$(awk -v one="$SCENE_S" -v s="$SPLIT_S" 'BEGIN { printf "%+.1f", (s / one - 1) * 100 }')% against one file"
fi

# Peak resident memory of a whole submission (its last line, then the peak).
peak() {
  /usr/bin/time -f "%M" -o "$WORK_DIR/peak" "$BUILD_DIR/quillbarrow-cli" submit \
    --project-name bench --job-file "$1" --product vray --product-version 6.0 \
    --submission-name bench --machine-type cpu-16 --machines 1 --skip-credits-budget \
    --disable-project-upload --confirm </dev/null >"$WORK_DIR/submit.out" 2>&1 || true
  echo "\"$(tail -n 1 "$WORK_DIR/submit.out")\"; peak $(( $(tail -n 1 "$WORK_DIR/peak") / 1024 )) MiB ($(tail -n 1 "$WORK_DIR/peak") KiB)"
}
echo "big submission: $(peak "$BIG")"

# An absurd scene: one 2 GB line " file=" with no quote (sparse, NUL bytes).
LONG="$WORK_DIR/tiny/long.vrscene"
printf ' file=' >"$LONG"
truncate -s 2G "$LONG"
echo "2 GB line without a quote: $(peak "$LONG")"
