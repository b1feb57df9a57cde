#!/usr/bin/env bash
# Builds the project with sanitizers and runs the tests under them:
#   asan: AddressSanitizer + UndefinedBehaviorSanitizer (leaks included), every test executable;
#   tsan: ThreadSanitizer, the executables whose code runs threads (audio, engine, models, signals,
#         bridge) and the application's (controller, services, updates, ui).
#   app:  the whole application from start to quit under each of the two
#         (scripts/whole-app-run.sh: the tray downloading a model and checking for updates, the
#         tray playing, the daemon playing), in builds of `orvane` alone whose update feed is a
#         local server on 127.0.0.1:${ORVANE_SANITIZE_FEED_PORT:-47831}; it uses the models that
#         scripts/build.sh exported into build/models.
# Usage: scripts/sanitize.sh [asan|tsan|app|all] (default all). Builds go to build-sanitize/<kind>/build
# (app: app-asan, app-tsan) with -j${ORVANE_SANITIZE_JOBS:-4}; each run's log is
# build-sanitize/<kind>/ctest.log (app: run.log, and reports/ holds every sanitizer report).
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

# Extra cache settings for the next configure (the app builds' update feed).
extra_config=()

configure_and_build() {
  local dir=$1 flags=$2 linker=$3
  shift 3
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${extra_config[@]}" \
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

asan_flags="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
# Qt is built without frame pointers: only the slow unwinder sees the frames a leak
# suppression names.
asan_options="detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1:fast_unwind_on_malloc=0:suppressions=$root/tests/asan.supp"
lsan_options="suppressions=$root/tests/lsan.supp:print_suppressions=0"
ubsan_options="print_stacktrace=1:halt_on_error=1"
# Interceptor calls from libraries not built with the sanitizer (Qt, GLib, libpulse, libdbus)
# are not tracked: their hand-overs use locks it cannot see.
tsan_options="halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1:suppressions=$root/tests/tsan.supp"

status=0
if [[ $which == asan || $which == all ]]; then
  base=$(prepare asan)
  configure_and_build "$base/build" "$asan_flags" "-fsanitize=address,undefined"
  ASAN_OPTIONS="$asan_options" LSAN_OPTIONS="$lsan_options" UBSAN_OPTIONS="$ubsan_options" \
    run_ctest "$base" || status=1
fi
if [[ $which == tsan || $which == all ]]; then
  base=$(prepare tsan)
  configure_and_build "$base/build" "-fsanitize=thread -fno-omit-frame-pointer" "-fsanitize=thread" \
    --target orvane orvane_no_unnamed_files audio_tests engine_tests models_tests signals_tests bridge_tests \
    controller_tests services_tests updates_tests ui_tests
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
if [[ $which == app || $which == all ]]; then
  feed_port=${ORVANE_SANITIZE_FEED_PORT:-47831}
  # Any well-formed key: the feed never answers, so nothing is ever verified against it.
  extra_config=("-DORVANE_FEED_URL=https://127.0.0.1:$feed_port/appcast.xml"
                "-DORVANE_PUBLIC_ED_KEY=11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=")
  for kind in asan tsan; do
    base=$(prepare "app-$kind")
    reports="$base/reports"
    rm -rf "$reports"
    mkdir -p "$reports"
    start=$SECONDS
    if [[ $kind == asan ]]; then
      configure_and_build "$base/build" "$asan_flags" "-fsanitize=address,undefined" --target orvane
      options=(ASAN_OPTIONS="$asan_options:log_path=$reports/asan" LSAN_OPTIONS="$lsan_options"
               UBSAN_OPTIONS="$ubsan_options:log_path=$reports/ubsan")
    else
      configure_and_build "$base/build" "-fsanitize=thread -fno-omit-frame-pointer" "-fsanitize=thread" --target orvane
      # Every report, not only the first: the run goes on to its quit.
      options=(TSAN_OPTIONS="${tsan_options/halt_on_error=1/halt_on_error=0}:log_path=$reports/tsan")
    fi
    if env "${options[@]}" ORVANE_REPORTS="$reports" "$root/scripts/whole-app-run.sh" "$base/build" "$feed_port" \
      >"$base/run.log" 2>&1; then
      echo "app-$kind: no reports, $((SECONDS - start)) s, log in $base/run.log"
    else
      echo "app-$kind: FAILED after $((SECONDS - start)) s, log in $base/run.log, reports in $reports" >&2
      status=1
    fi
  done
  extra_config=()
fi
exit $status
