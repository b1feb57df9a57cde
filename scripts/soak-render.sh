#!/usr/bin/env bash
# Soak test and figures for the generation engine.
#
#   scripts/soak-render.sh [SECONDS] [STATION] [MODEL]   (defaults: 3600 jazz small)
#       Renders through the real engine into a WAV file, samples the resident size every
#       second and fails when it grows by more than 5 MB after the first minute of audio
#       (read from the growing file) or when any underrun was counted. Prints the render's figures (mean and max ms per generated
#       second) and the memory samples.
#   scripts/soak-render.sh --asan [SECONDS]                (default: 60)
#       Builds an AddressSanitizer + UndefinedBehaviorSanitizer tree in build-asan and
#       renders SECONDS there; any report fails the run.
#   scripts/soak-render.sh --valgrind [SECONDS]            (default: 20)
#       Renders under valgrind memcheck with the normal build; any error fails the run.
#   scripts/soak-render.sh --one-core [SECONDS] [MODEL]    (default: 120 small)
#       Renders pinned to one core (taskset) and prints the mean generation time per
#       second of audio.
#
# Model files come from build/models (exported by the build); stations and assets from the
# checkout.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/orvane-soak-XXXXXX")
trap 'rm -rf "$work"' EXIT
export ORVANE_ROOT="$root" MAGENTA_HOME="$work/home"

model_file() {  # model id, file name
  find "$root/build/models" -name "$2" -type f -print -quit 2>/dev/null
}
model_args() {  # small | base
  local id="mrt2_$1" mlxfn state
  mlxfn=$(model_file "$id" "$id.mlxfn")
  state=$(model_file "$id" "${id}_state.safetensors")
  if [ -z "$mlxfn" ] || [ -z "$state" ]; then
    echo "soak-render.sh: no exported $id under build/models; build first (scripts/build.sh)" >&2
    exit 1
  fi
  echo "--model $1 --mlxfn $mlxfn --state $state"
}
rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }

soak() {
  local seconds=${1:-3600} station=${2:-jazz} model=${3:-small}
  local orvane="$root/build/orvane" out="$work/soak.wav" json="$work/result.json"
  # shellcheck disable=SC2046
  "$orvane" render --station "$station" --seconds "$seconds" --out "$out" $(model_args "$model") >"$json" &
  local pid=$! baseline=0 peak=0 rss audio
  echo "rendering $seconds s of $station ($model), pid $pid"
  while kill -0 "$pid" 2>/dev/null; do
    sleep 1
    rss=$(rss_kb "$pid")
    [ "$rss" -gt 0 ] || continue
    audio=$(( $(stat -c %s "$out" 2>/dev/null || echo 0) / 384000 ))  # 48 kHz stereo float32
    if [ "$baseline" -eq 0 ] && [ "$audio" -ge 60 ]; then baseline=$rss; fi
    [ "$baseline" -gt 0 ] && [ "$rss" -gt "$peak" ] && peak=$rss
    echo "audio=${audio}s rss=${rss} kB"
  done
  wait "$pid"
  cat "$json"
  local underruns
  underruns=$(sed -n 's/.*"underrun_frames":\([0-9-]*\).*/\1/p' "$json" | head -1)
  [ "$underruns" = 0 ] || { echo "FAIL: $underruns underrun frames" >&2; exit 1; }
  if [ "$baseline" -gt 0 ]; then
    local growth=$((peak - baseline))
    echo "resident size after the first minute: ${baseline} kB, peak ${peak} kB, growth ${growth} kB"
    [ "$growth" -le 5120 ] || { echo "FAIL: resident size grew by ${growth} kB" >&2; exit 1; }
  else
    echo "render finished within the first minute: no memory growth figure"
  fi
  echo "PASS"
}

asan() {
  local seconds=${1:-60} build="$root/build-asan"
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_BUILD_TESTS=OFF \
      -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-omit-frame-pointer" \
      -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
  fi
  cmake --build "$build" --parallel "${ORVANE_JOBS:-4}" --target orvane
  # shellcheck disable=SC2046
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "$build/orvane" render --station jazz --seconds "$seconds" --out "$work/asan.wav" $(model_args small)
  echo "PASS: no sanitizer report in a ${seconds} s render"
}

memcheck() {
  local seconds=${1:-20}
  # shellcheck disable=SC2046
  valgrind --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite \
    --suppressions="$root/tests/valgrind.supp" \
    "$root/build/orvane" render --station jazz --seconds "$seconds" --out "$work/valgrind.wav" $(model_args small)
  echo "PASS: valgrind found no error in a ${seconds} s render"
}

one_core() {
  local seconds=${1:-120} model=${2:-small}
  # shellcheck disable=SC2046
  taskset -c 0 "$root/build/orvane" render --station jazz --seconds "$seconds" --out "$work/core.wav" \
    $(model_args "$model")
}

case "${1:-}" in
  --asan) shift; asan "$@" ;;
  --valgrind) shift; memcheck "$@" ;;
  --one-core) shift; one_core "$@" ;;
  *) soak "$@" ;;
esac
