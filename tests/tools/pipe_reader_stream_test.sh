#!/usr/bin/env bash
# The pipe reader keeps the right images of a stream: four 5 x 3 images, their bytes
# alternately \001 and A, then half an image, go through a FIFO to a reader that keeps
# every second image as float EXR. Images it does not keep are passed on unread; had it
# consumed a byte too many or too few, a kept image would hold a \001, or the count and
# the cut-off image would be wrong.
# usage: pipe_reader_stream_test.sh READER PYTHON
set -euo pipefail
reader=$1 python=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkfifo -m 600 "$work/pipe"
"$reader" --pipe "$work/pipe" --width 5 --height 3 --format exr --exr-type float --save-every 2 \
  --save-dir "$work" >"$work/out" 2>"$work/err" &
image() { head -c "$1" /dev/zero | tr '\0' "\\$2"; }
# One write (under PIPE_BUF): the reader finds the whole stream in the pipe at once.
{ image 180 001; image 180 101; image 180 001; image 180 101; image 90 001; } >"$work/stream"
cat "$work/stream" >"$work/pipe"
status=0
wait $! || status=$?
fail() { echo "FAILED: $1"; cat "$work/out" "$work/err"; exit 1; }
[ "$status" -eq 1 ] || fail "the reader exited with $status, not 1, after a stream cut inside an image"
grep -q 'the stream ended inside an image (90 of 180 bytes)' "$work/err" || fail "no word of the cut-off image"
grep -qx 'kelmora_pipe_reader: 4 whole images read' "$work/out" || fail "not 4 whole images read"
kept=$(cd "$work" && echo image_*)
[ "$kept" = "image_2.exr image_4.exr" ] || fail "kept $kept"
OPENCV_IO_ENABLE_OPENEXR=1 "$python" - "$work" <<'PYTHON' || fail "a kept image is not the image sent"
import sys, cv2, numpy as np
a = np.frombuffer(b"AAAA", np.float32)[0]
for n in (2, 4):
    image = cv2.imread(f"{sys.argv[1]}/image_{n}.exr", cv2.IMREAD_UNCHANGED)
    assert image.shape == (3, 5, 3) and (image == a).all(), (n, image)
PYTHON
echo "kept images 2 and 4 whole, the cut-off image reported"
