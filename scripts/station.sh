#!/usr/bin/env bash
# Sets up, builds the cpu flavour and runs the station: the window when there is a
# display, otherwise the console runner on the small sample camera, delivering over
# the pipe to the pipe reader, until Ctrl-C. Options given here go to the console
# runner instead (see build/cpu/bin/kelmora_station --help). --fake-genicam runs the
# console station the same way on Aravis's fake GenICam camera instead of the simulated
# one (cameras/aravis_fake.zrml, mode Fake3_Small), as it would run on a real camera.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset cpu >/dev/null
cmake --build --preset cpu
bin=build/cpu/bin
mkdir -p "$bin/images"  # the output folder the parameters dialog offers first
if [ $# -eq 0 ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then
  exec "$bin/Kelmora_Capture"
fi
camera_file=cameras/kelmora_sim.zrml mode=Seq3_Small what="the sample camera mode Seq3_Small"
if [ "${1:-}" = --fake-genicam ] && [ $# -eq 1 ]; then
  camera_file=cameras/aravis_fake.zrml mode=Fake3_Small what="Aravis's fake GenICam camera, mode Fake3_Small"
elif [ $# -gt 0 ]; then
  exec "$bin/kelmora_station" "$@"
fi
echo "No display: running the console station on $what (320 x 240, 3 exposures)."
echo "HDR images go over the pipe /tmp/kelmora to the pipe reader; Ctrl-C stops and cleans up."
"$bin/kelmora_pipe_reader" --width 320 --height 240 &
reader=$!
trap 'kill $reader 2>/dev/null || true' EXIT
"$bin/kelmora_station" --camera-file "$camera_file" --mode "$mode" --save-dir "$bin/images" --pipe
