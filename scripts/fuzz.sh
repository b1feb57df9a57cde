#!/usr/bin/env bash
# Fuzzes the file readers (safetensors, step-function files, station files, the embeddings
# file, apps.json, .ics calendars) and the update feed parser (appcast; seeds in
# tools/fuzz/seeds/appcast) with libFuzzer, AddressSanitizer and UBSan: builds
# tools/fuzz with clang-14 into build-fuzz/, writes the seed corpus (valid files, the shipped
# configuration and the hostile calendar files of the tests) and runs each target for
# SECONDS (default 60). Exits non-zero on any finding; crashing inputs are left in
# build-fuzz/findings/.
set -euo pipefail
seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz"

CXX=clang++-14 CC=clang-14 cmake -S "$root/tools/fuzz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "${ORVANE_FUZZ_JOBS:-4}"
"$build/make_seeds" "$build/seeds"
mkdir -p "$build/findings"

status=0
for target in safetensors stepfn appcast station embeddings apps ics; do
  corpus="$build/corpus/$target"
  seeds="$build/seeds/$target"
  [ -d "$seeds" ] || seeds="$root/tools/fuzz/seeds/$target"
  mkdir -p "$corpus"
  echo "== fuzz_$target for ${seconds}s"
  if ! "$build/fuzz_$target" "$corpus" "$seeds" -max_total_time="$seconds" -timeout=10 \
       -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 -artifact_prefix="$build/findings/$target-" \
       2> "$build/fuzz_$target.log"; then
    status=1
    echo "fuzz_$target found a problem; see $build/fuzz_$target.log and $build/findings/"
  fi
  grep -E "^(Done [0-9]+ runs|stat::(number_of_executed_units|new_units_added|peak_rss_mb))" "$build/fuzz_$target.log" |
    sort -u || tail -n 20 "$build/fuzz_$target.log"
done
exit $status
