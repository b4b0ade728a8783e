#!/usr/bin/env bash
# Peak memory of a multi-step Amber submission against the stand-in agent,
# beside the size of the submit request it sends.
#
#   bench/submission_memory.sh [LINES]      (default 20000)
#
# Builds the tool and the stand-in agent in a Release build folder
# (QB_BENCH_BUILD_DIR, default build-bench), writes an Amber job file of
# LINES steps under a fresh folder in /tmp, submits it with every answer
# given by options, and deletes the folder at the end.
#
# Measured on the 2-core build machine (peak RSS, request size):
#   whole request as a JSON value:   20000 steps 110 MiB / 8.2 MiB (13x),
#                                   100000 steps 479 MiB / 41 MiB (11x)
#   request text written job by job: 20000 steps  46 MiB / 8.2 MiB (5x),
#                                   100000 steps 178 MiB / 41 MiB (4x)
# What is left is mostly the jobs themselves (each keeps the parameters its
# request entry was made from) beside the request text.
set -euo pipefail
cd "$(dirname "$0")/.."

LINES="${1:-20000}"
BUILD_DIR="${QB_BENCH_BUILD_DIR:-build-bench}"
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DQB_BENCH=ON -DQB_SANITIZE=OFF \
  -DQB_TESTS=OFF >/dev/null
cmake --build "$BUILD_DIR" -j 2 --target quillbarrow-cli quillbarrow-agent-sim >/dev/null

WORK_DIR="$(mktemp -d /tmp/qb-submission-bench-XXXXXX)"
SIM_PID=""
cleanup() {
  if [ -n "$SIM_PID" ]; then kill "$SIM_PID" 2>/dev/null || true; wait "$SIM_PID" 2>/dev/null || true; fi
  rm -rf "$WORK_DIR"
}
trap cleanup EXIT
mkdir -p "$WORK_DIR/job" "$WORK_DIR/home" "$WORK_DIR/kept"
awk -v n="$LINES" 'BEGIN { for (i = 0; i < n; i++)
  printf "pmemd.cuda -O -i md%d.in -o md%d.out -p prmtop -c inpcrd -r md%d.rst\n", i, i, i }' \
  >"$WORK_DIR/job/run.sh"

PORT="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
"$BUILD_DIR/quillbarrow-agent-sim" --port "$PORT" --submissions "$WORK_DIR/kept" \
  >"$WORK_DIR/agent.log" 2>&1 &
SIM_PID=$!
python3 - "$PORT" <<'PY'
import socket, sys, time
for _ in range(100):
    try:
        socket.create_connection(("127.0.0.1", int(sys.argv[1])), 0.1).close()
        break
    except OSError:
        time.sleep(0.1)
PY

HOME="$WORK_DIR/home" XDG_DATA_HOME="$WORK_DIR/home/data" XDG_CONFIG_DIRS="$WORK_DIR/xdg" \
  QUILLBARROW_AGENT_URL="http://127.0.0.1:$PORT" \
  /usr/bin/time -f "%M %e" -o "$WORK_DIR/time" \
  "$BUILD_DIR/quillbarrow-cli" submit --project-name P --job-file "$WORK_DIR/job/run.sh" \
  --product amber --product-version 24 --machine-type cpu-16 --machines 1 \
  --skip-credits-budget --confirm --submission-name s </dev/null >"$WORK_DIR/out" 2>&1
read -r PEAK_KB SECONDS_TAKEN <"$WORK_DIR/time"
REQUEST_BYTES="$(cat "$WORK_DIR"/kept/* | wc -c)"
echo "amber job of $LINES steps: request $((REQUEST_BYTES / 1024)) KiB," \
  "peak RSS $((PEAK_KB / 1024)) MiB ($((PEAK_KB * 1024 / REQUEST_BYTES))x the request), ${SECONDS_TAKEN} s"
