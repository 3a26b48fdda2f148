#!/usr/bin/env bash
# Sets up, builds the cpu flavour and runs the station.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset cpu >/dev/null
cmake --build --preset cpu
mkdir -p build/cpu/bin/images  # the output folder the parameters dialog offers first
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec build/cpu/bin/Kelmora_Capture
fi
echo "Kelmora Capture is built in build/cpu/bin, but there is no display (DISPLAY and WAYLAND_DISPLAY are unset),"
echo "so the station window cannot open. Without a display, run the station with the console runner (build/cpu/bin/kelmora_station)."
