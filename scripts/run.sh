#!/usr/bin/env bash
# Installs, builds and starts Orvane.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh"
"$root/build/orvane" paths
"$root/build/orvane" stations
