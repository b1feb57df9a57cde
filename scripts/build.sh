#!/usr/bin/env bash
# Installs the dependencies, configures and builds Orvane into ./build (Release by default).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build_type=${ORVANE_BUILD_TYPE:-Release}
jobs=${ORVANE_JOBS:-$(nproc)}
if [ ! -f "$root/build/build.ninja" ]; then
  cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE="$build_type"
fi
cmake --build "$root/build" --parallel "$jobs"
