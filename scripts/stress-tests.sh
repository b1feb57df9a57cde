#!/usr/bin/env bash
# Runs the whole test suite RUNS times, each with ctest in parallel, while BUSY processes
# spin on the CPU, and lists every test that failed in any run. Exits 1 when one did.
#
#   scripts/stress-tests.sh [RUNS] [BUSY] [JOBS]     defaults: 5 runs, 6 busy loops, nproc jobs
#
# It uses the build in ./build (run scripts/build.sh first); logs go to build/stress/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-5}
busy=${2:-6}
jobs=${3:-$(nproc)}
build="$root/build"
logs="$build/stress"
[ -f "$build/CTestTestfile.cmake" ] || { echo "stress-tests: no build in $build (run scripts/build.sh)" >&2; exit 2; }
mkdir -p "$logs"
rm -f "$logs"/run-*.log

pids=()
stop_busy() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap stop_busy EXIT
for _ in $(seq 1 "$busy"); do
  ( while :; do :; done ) &
  pids+=($!)
done

failed_runs=0
for run in $(seq 1 "$runs"); do
  log="$logs/run-$run.log"
  start=$(date +%s)
  if (cd "$build" && ctest --parallel "$jobs" --timeout 600 --output-on-failure) >"$log" 2>&1; then
    result=passed
  else
    result=FAILED
    failed_runs=$((failed_runs + 1))
  fi
  summary=$(grep -E '^[0-9]+% tests passed' "$log" || echo "no summary")
  echo "run $run/$runs: $result in $(( $(date +%s) - start )) s: $summary"
  grep -E '^\s+[0-9]+ - .* \((Failed|Timeout|SEGFAULT|Subprocess aborted|Exception|Not Run)\)' "$log" | sed 's/^/    /' || true
done

echo "stress: $((runs - failed_runs)) of $runs runs passed with $busy busy loops and $jobs parallel tests"
[ "$failed_runs" -eq 0 ]
