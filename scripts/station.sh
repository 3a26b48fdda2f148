#!/usr/bin/env bash
# Sets up, builds the cpu flavour and runs the station.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset cpu >/dev/null
cmake --build --preset cpu
echo "Kelmora Capture is built in build/cpu/bin."
echo "The station program itself is not there yet: so far the CUDA stand-in is built and tested."
