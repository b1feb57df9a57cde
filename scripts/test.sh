#!/usr/bin/env bash
# Installs, builds (warnings in our own code are errors) and runs the whole test suite.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
ORVANE_WERROR=ON "$root/scripts/build.sh"
cd "$root/build"
ctest --output-on-failure --parallel "${ORVANE_TEST_JOBS:-$(nproc)}" --timeout 600
