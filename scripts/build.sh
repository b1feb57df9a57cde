#!/usr/bin/env bash
# Installs the dependencies, configures and builds Orvane into ./build (Release by default).
# Warnings in our own code are errors (ORVANE_WERROR=OFF turns that off): run.sh and test.sh
# build the same configuration, so alternating between them rebuilds nothing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build_type=${ORVANE_BUILD_TYPE:-Release}
jobs=${ORVANE_JOBS:-$(nproc)}
werror=${ORVANE_WERROR:-ON}
if [ ! -f "$root/build/build.ninja" ]; then
  cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" -DORVANE_WERROR="$werror"
else
  cmake -S "$root" -B "$root/build" -DORVANE_WERROR="$werror" >/dev/null
fi
cmake --build "$root/build" --parallel "$jobs"
