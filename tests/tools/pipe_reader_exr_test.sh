#!/usr/bin/env bash
# The pipe reader's EXR files as OpenEXR's own exrheader sees them: sends two 5 x 3
# images, every byte of them FILL (octal), through a FIFO to the reader, which keeps
# both as EXR of TYPE; prints the reader's output and status, the files made and the
# second file's header.
# usage: pipe_reader_exr_test.sh READER TYPE FILL
set -uo pipefail
reader=$1 type=$2 fill=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkfifo -m 600 "$work/pipe"
"$reader" --pipe "$work/pipe" --width 5 --height 3 --format exr --exr-type "$type" --save-every 1 \
  --save-dir "$work" 2>&1 &
head -c 360 /dev/zero | tr '\0' "\\$fill" >"$work/pipe"
wait $!
echo "reader exit $?"
ls "$work"
exrheader "$work/image_2.exr"
