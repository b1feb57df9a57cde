#!/usr/bin/env bash
# Builds the project with sanitizers and runs the tests under them:
#   asan: AddressSanitizer + UndefinedBehaviorSanitizer (leaks included), every test executable;
#   tsan: ThreadSanitizer, the executables whose code runs threads (audio, engine, models, signals,
#         bridge) and the application's (controller, services, updates, ui).
# Usage: scripts/sanitize.sh [asan|tsan|all] (default all). Builds go to build-sanitize/<kind>/build
# with -j${ORVANE_SANITIZE_JOBS:-4}; each run's log is build-sanitize/<kind>/ctest.log.
# Exits non-zero when a build fails or any test fails or reports a finding.
set -euo pipefail
which=${1:-all}
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${ORVANE_SANITIZE_JOBS:-4}

# build/orvane finds the checkout it was built from through the folder beside it; the
# sanitizer builds sit one level deeper, so they get a checkout of links to the real one.
prepare() {
  local base="$root/build-sanitize/$1"
  mkdir -p "$base"
  ln -sfn "$root/config" "$base/config"
  mkdir -p "$base/app"
  ln -sfn "$root/app/Resources" "$base/app/Resources"
  echo "$base"
}

configure_and_build() {
  local dir=$1 flags=$2 linker=$3
  shift 3
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$linker" -DCMAKE_SHARED_LINKER_FLAGS="$linker" >/dev/null
  cmake --build "$dir" -j "$jobs" "$@"
}

run_ctest() {
  local base=$1
  shift
  local start=$SECONDS status=0
  (cd "$base/build" && ctest --output-on-failure --timeout 900 -j "$jobs" "$@") >"$base/ctest.log" 2>&1 || status=1
  grep -E "tests passed|tests failed" "$base/ctest.log" || true
  echo "$(basename "$base"): $((SECONDS - start)) s, log in $base/ctest.log"
  return $status
}

status=0
if [[ $which == asan || $which == all ]]; then
  base=$(prepare asan)
  configure_and_build "$base/build" \
    "-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined" \
    "-fsanitize=address,undefined"
  # Qt is built without frame pointers: only the slow unwinder sees the frames a leak
  # suppression names.
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1:fast_unwind_on_malloc=0:suppressions=$root/tests/asan.supp" \
  LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    run_ctest "$base" || status=1
fi
if [[ $which == tsan || $which == all ]]; then
  base=$(prepare tsan)
  configure_and_build "$base/build" "-fsanitize=thread -fno-omit-frame-pointer" "-fsanitize=thread" \
    --target orvane orvane_no_unnamed_files audio_tests engine_tests models_tests signals_tests bridge_tests \
    controller_tests services_tests updates_tests ui_tests
  # Interceptor calls from libraries not built with the sanitizer (Qt, GLib, libpulse, libdbus)
  # are not tracked: their hand-overs use locks it cannot see.
  tsan_options="halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1:suppressions=$root/tests/tsan.supp"
  # The suppressions must still let a race of ours through a Qt slot be reported.
  c++ -std=c++20 -g -O1 -fPIC -fsanitize=thread "$root/tests/Sanitizers/planted_race.cc" -o "$base/planted_race" \
    $(pkg-config --cflags --libs Qt6Core)
  if TSAN_OPTIONS="$tsan_options" "$base/planted_race" >/dev/null 2>"$base/planted_race.log" ||
     ! grep -q "WARNING: ThreadSanitizer: data race" "$base/planted_race.log"; then
    echo "tsan: the suppressions hide a race planted through a Qt slot (log in $base/planted_race.log)" >&2
    status=1
  fi
  TSAN_OPTIONS="$tsan_options" \
    run_ctest "$base" -R '^(audio|engine|models|signals|bridge|controller|services|updates|ui)\.' || status=1
fi
exit $status
