#!/usr/bin/env bash
# What a user waits for on a large V-Ray scene: full non-interactive
# submissions of the Release tool against the stand-in agent, the big scene
# minus a tiny one of the same kind, beside `wc -l` and `cat` on the same warm
# file, all in one run; then the peak memory of each big submission.
#
#   bench/submit_scene.sh [SIZE_MB] [RUNS]         (defaults: 1024, 5)
#
# SIZE_MB is the size of each scene; RUNS the number of timed runs of each
# command (the median counts). Four kinds of scene (gen_scene_tool):
#   generated        node blocks, a few thousand asset lines, 80% of the bytes
#                    in long geometry lines
#   candidate-dense  the same share of geometry, about 8 million lines a GiB,
#                    some 5% of them beginning like a keyword, and 100,000
#                    asset lines naming 3,000 assets
#   asset-lines      almost nothing but asset lines, naming 6,000 assets
#   short-lines      the node blocks of the generated scene without geometry:
#                    every line short, about 40 million lines a GiB
# QB_BENCH_SCENES picks some of them (default: all four, in this order).
# QB_BENCH_SPLIT=1 also times the generated scene split into a main file and
# four included files.
#
# QB_BENCH_BUILD_DIR picks the Release build folder (default build-bench),
# which the script builds; QB_BENCH_CLI names the tool to time (default the
# one of that build), and QB_BENCH_BASE_CLI another build of the tool to time
# beside it, run by run, so that two builds are compared in one sitting:
#   QB_BENCH_BASE_CLI=../base/build-bench/quillbarrow-cli bench/submit_scene.sh 1024 5
# Every file is written under a fresh folder in /tmp and deleted at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

SIZE_MB="${1:-1024}"
RUNS="${2:-5}"
BUILD_DIR="${QB_BENCH_BUILD_DIR:-build-bench}"
SCENES="${QB_BENCH_SCENES:-generated candidate-dense asset-lines short-lines}"
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DQB_BENCH=ON -DQB_SANITIZE=OFF \
  -DQB_TESTS=OFF >/dev/null
cmake --build "$BUILD_DIR" -j 2 --target gen_scene_tool quillbarrow-cli quillbarrow-agent-sim \
  >/dev/null
CLI="$(realpath "${QB_BENCH_CLI:-$BUILD_DIR/quillbarrow-cli}")"
BASE_CLI="${QB_BENCH_BASE_CLI:+$(realpath "$QB_BENCH_BASE_CLI")}"

WORK_DIR="$(mktemp -d /tmp/qb-submit-bench-XXXXXX)"
AGENT_PID=""
cleanup() {
  if [ -n "$AGENT_PID" ]; then kill "$AGENT_PID" 2>/dev/null || true; wait "$AGENT_PID" 2>/dev/null || true; fi
  rm -rf "$WORK_DIR"
}
trap cleanup EXIT
mkdir -p "$WORK_DIR/data"

echo "processor: $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)," \
  "$(nproc) cores; load average $(cut -d ' ' -f 1-3 /proc/loadavg)"
echo "tool: $CLI${BASE_CLI:+; base: $BASE_CLI}"

# The stand-in agent on a free port; its first line is the port.
"$BUILD_DIR/quillbarrow-agent-sim" --port 0 >"$WORK_DIR/agent.out" 2>/dev/null &
AGENT_PID=$!
for _ in $(seq 100); do [ -s "$WORK_DIR/agent.out" ] && break; sleep 0.05; done
export QUILLBARROW_AGENT_URL="http://127.0.0.1:$(head -n 1 "$WORK_DIR/agent.out")"
export XDG_DATA_HOME="$WORK_DIR/data"
export XDG_STATE_HOME="$WORK_DIR/state"

# submit TOOL SCENE: one whole submission, which must be accepted.
submit() {
  "$1" submit --project-name bench --job-file "$2" --product vray \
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
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
minus() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", a - b }'; }

wc_l() { wc -l <"$1" >/dev/null; }
cat_file() { cat "$1" >/dev/null; }

# Peak resident memory of a whole submission (its last line, then the peak).
peak() {
  /usr/bin/time -f "%M" -o "$WORK_DIR/peak" "$1" submit \
    --project-name bench --job-file "$2" --product vray --product-version 6.0 \
    --submission-name bench --machine-type cpu-16 --machines 1 --skip-credits-budget \
    --disable-project-upload --confirm </dev/null >"$WORK_DIR/submit.out" 2>&1 || true
  echo "\"$(tail -n 1 "$WORK_DIR/submit.out")\"; peak $(( $(tail -n 1 "$WORK_DIR/peak") / 1024 )) MiB ($(tail -n 1 "$WORK_DIR/peak") KiB)"
}

# report LABEL TOOL_KEY: the scene cost of one tool beside wc -l and cat.
report() {
  local big tiny cost
  big="$(med "big-$2")"; tiny="$(med "tiny-$2")"; cost="$(minus "$big" "$tiny")"
  echo "  $1: ${big} s big, ${tiny} s tiny; scene cost ${cost} s = $(mbps "$BYTES" "$cost") MB/s;" \
    "$(ratio "$WC" "$cost")x wc -l, $(ratio "$CAT" "$cost")x cat"
}

for KIND in $SCENES; do
  case "$KIND" in
    generated) FLAG="" ;;
    candidate-dense | asset-lines | short-lines) FLAG="--$KIND" ;;
    *) echo "unknown scene kind: $KIND" >&2; exit 2 ;;
  esac
  mkdir -p "$WORK_DIR/$KIND/big" "$WORK_DIR/$KIND/tiny"
  BIG="$WORK_DIR/$KIND/big/scene.vrscene"
  TINY="$WORK_DIR/$KIND/tiny/scene.vrscene"
  "$BUILD_DIR/gen_scene_tool" "$BIG" "$SIZE_MB" $FLAG
  "$BUILD_DIR/gen_scene_tool" "$TINY" 1 $FLAG
  BYTES="$(stat -c %s "$BIG")"

  # The generated scene split: its lines cut into five nearly equal parts;
  # the main file holds the first part and includes the other four, one
  # beside it and three in a subfolder.
  SPLIT=""
  if [ "$KIND" = generated ] && [ "${QB_BENCH_SPLIT:-0}" = 1 ]; then
    mkdir -p "$WORK_DIR/split/parts"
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
  # page cache and the agent, then interleave the commands run by run so
  # that each sees the same state of the machine.
  sync
  cat "$BIG" "$TINY" ${SPLIT:+"$WORK_DIR"/split/*.vrscene "$WORK_DIR"/split/parts/*} >/dev/null
  submit "$CLI" "$TINY"
  : >"$WORK_DIR/times"
  for _ in $(seq "$RUNS"); do
    {
      echo "wc $(seconds wc_l "$BIG")"
      echo "cat $(seconds cat_file "$BIG")"
      echo "tiny-tool $(seconds submit "$CLI" "$TINY")"
      echo "big-tool $(seconds submit "$CLI" "$BIG")"
      if [ -n "$BASE_CLI" ]; then
        echo "tiny-base $(seconds submit "$BASE_CLI" "$TINY")"
        echo "big-base $(seconds submit "$BASE_CLI" "$BIG")"
      fi
      if [ -n "$SPLIT" ]; then echo "split $(seconds submit "$CLI" "$SPLIT")"; fi
    } >>"$WORK_DIR/times"
  done
  med() { awk -v k="$1" '$1 == k { print $2 }' "$WORK_DIR/times" | median; }
  WC="$(med wc)"; CAT="$(med cat)"

  echo "$KIND scene: $BYTES bytes ($SIZE_MB MB asked), median of $RUNS runs"
  echo "  wc -l: ${WC} s = $(mbps "$BYTES" "$WC") MB/s; cat: ${CAT} s = $(mbps "$BYTES" "$CAT") MB/s"
  report tool tool
  if [ -n "$BASE_CLI" ]; then report base base; fi
  if [ -n "$SPLIT" ]; then
    SPLIT_S="$(minus "$(med split)" "$(med tiny-tool)")"
    ONE_S="$(minus "$(med big-tool)" "$(med tiny-tool)")"
    echo "  split scene (main + 4 included files): ${SPLIT_S} s = $(mbps "$BYTES" "$SPLIT_S") MB/s;" \
      "$(awk -v one="$ONE_S" -v s="$SPLIT_S" 'BEGIN { printf "%+.1f", (s / one - 1) * 100 }')% against one file"
    rm -rf "$WORK_DIR/split"
  fi
  echo "  tool peak: $(peak "$CLI" "$BIG")"
  if [ -n "$BASE_CLI" ]; then echo "  base peak: $(peak "$BASE_CLI" "$BIG")"; fi
  rm -rf "${WORK_DIR:?}/$KIND"
done

# An absurd scene: one 2 GB line " file=" with no quote (sparse, NUL bytes).
LONG="$WORK_DIR/long.vrscene"
printf ' file=' >"$LONG"
truncate -s 2G "$LONG"
echo "2 GB line without a quote: $(peak "$CLI" "$LONG")"
