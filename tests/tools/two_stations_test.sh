#!/usr/bin/env bash
# Two stations on one pipe path, or dumping into one folder: the second is refused at
# Start, naming the path, and exits 1; the first delivers every image to its output,
# with nothing of the second mixed in.
# usage: two_stations_test.sh BIN_DIR SOURCE_DIR pipe|files
set -euo pipefail
bin=$1 source=$2 output=$3
work=$(mktemp -d)
first='' reader=''
trap 'kill $first $reader 2>/dev/null || true; rm -rf "$work"' EXIT
fail() {
  echo "FAILED: $1"
  for log in "$work"/*.log; do echo "--- $log"; tail -20 "$log"; done
  exit 1
}
camera=(--camera-file "$source/cameras/kelmora_sim.zrml" --mode Seq3_Small)
if [ "$output" = pipe ]; then
  "$bin/kelmora_pipe_reader" --pipe "$work/pipe" --width 320 --height 240 >"$work/reader.log" 2>&1 &
  reader=$!
  outputs=(--pipe --pipe-path "$work/pipe") second_dir=second refusal="Error: The pipe path $work/pipe is in use"
else
  outputs=(--files) second_dir=first refusal="Error: The dump folder $work/first is in use"
fi
"$bin/kelmora_station" "${camera[@]}" --save-dir "$work/first" "${outputs[@]}" >"$work/first.log" 2>&1 &
first=$!
until grep -q "Info: Started capture with Success" "$work/first.log"; do
  kill -0 "$first" 2>/dev/null || fail "the first station ended before it captured"
  sleep 0.1
done
status=0
"$bin/kelmora_station" "${camera[@]}" --save-dir "$work/$second_dir" "${outputs[@]}" >"$work/second.log" 2>&1 ||
  status=$?
[ "$status" -eq 1 ] || fail "the second station exited with $status"
grep -qF "$refusal by another station" "$work/second.log" || fail "the second station did not say why"
kill -INT "$first"
wait "$first" || fail "the first station failed"
delivered=$(sed -nE 's/^Ledger: [0-9]+ complete sets = ([0-9]+) delivered.*/\1/p' "$work/first.log")
[ "${delivered:-0}" -gt 0 ] || fail "the first station delivered nothing"
if [ "$output" = pipe ]; then
  wait "$reader" || fail "the reader failed"
  taken=$(sed -nE 's/^kelmora_pipe_reader: ([0-9]+) whole images read$/\1/p' "$work/reader.log")
else
  taken=$(find "$work/first" -maxdepth 1 -name '*.bin' | wc -l)
fi
[ "$taken" = "$delivered" ] || fail "$taken images arrived, the first station delivered $delivered"
echo "second refused; $delivered delivered, $taken arrived"
