#!/usr/bin/env bash
# kelmora_calibrate as a user runs it: the response of the simulated gamma camera
# written where the station looks, then loaded by the console station's
# --load-response; an existing file kept unless --replace; and the refusals, each with
# exit status 1, its reason and no file left behind.
# usage: calibrate_run_test.sh BIN_DIR SOURCE_DIR
set -uo pipefail
bin=$1 source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cameras=$source/cameras/kelmora_sim.zrml
response=$work/out/transfer_function/transferFunction_Response.yml

fail() {
  echo "FAILED: $1"
  echo "--- output"; cat "$work/log"
  exit 1
}
# Runs the calibration with the given options; its output goes to $work/log.
calibrate() {
  "$bin/kelmora_calibrate" "$@" >"$work/log" 2>&1
  echo "exit=$?" >>"$work/log"
}
said() { grep -qF -- "$1" "$work/log"; }

calibrate --camera-file "$cameras" --mode Gamma3_Small --save-dir "$work/out" --sets 8
said "exit=0" || fail "the calibration did not succeed"
said "Black level 8, white level 250" || fail "the levels of the gamma camera were not found"
said "Exposures used (ms): 0.25 1 4" || fail "the exposures are not reported"
grep -qE '^Pixel values 0-255 with samples: B [0-9]+%  G [0-9]+%  R [0-9]+%' "$work/log" || fail "no value coverage"
grep -qE '^Fit residual: [0-9.]+ ' "$work/log" || fail "no fit residual"
said "Wrote $response" || fail "the file is not named"
grep -q '^blackLevel: 8$' "$response" && grep -q '^whiteLevel: 250$' "$response" || fail "the file lacks the levels"
cp "$response" "$work/first.yml"

# With the calibrated response the exposure ratios read as the times' (4, 4); with the
# linear one that the station sets without the file, as the gamma curve's (about 1.8).
ratios() {
  grep '^  Acq Queued: ' "$work/log" | tail -1 | sed -nE 's/.*exposure ratios: ([0-9.]+) ([0-9.]+) \(expected 4, 4\)$/\1 \2/p'
}
"$bin/kelmora_station" --camera-file "$cameras" --mode Gamma3_Small --save-dir "$work/out" --load-response \
  --files --duration 1.2 >"$work/log" 2>&1
echo "exit=$?" >>"$work/log"
said "exit=0" || fail "the station did not run with the calibrated response"
said "Info: Sensor Transfer executed with Success" || fail "Sensor Transfer did not succeed with the calibrated response"
! said "transferFunction_Response.yml" || fail "the station did not take the response file"
read -r first second <<<"$(ratios)"
awk -v a="${first:-0}" -v b="${second:-0}" 'BEGIN { exit !(a > 3.8 && a < 4.2 && b > 3.8 && b < 4.2) }' ||
  fail "the exposure ratios with the calibrated response are '$first $second', not 4 and 4"
"$bin/kelmora_station" --camera-file "$cameras" --mode Gamma3_Small --save-dir "$work/linear" --files \
  --duration 1.2 >"$work/log" 2>&1
read -r first second <<<"$(ratios)"
awk -v a="${first:-9}" 'BEGIN { exit !(a < 2.5) }' ||
  fail "without the response file the ratios read '$first $second', not those of a gamma camera merged as linear"

calibrate --camera-file "$cameras" --mode Gamma3_Small --save-dir "$work/out"
said "exists already; give --replace to replace it" && said "exit=1" || fail "an existing response was not kept"
cmp -s "$response" "$work/first.yml" || fail "the existing response was changed"

# A file system that takes no more than 4 KB: the new file cannot be written whole.
(ulimit -f 4; calibrate --camera-file "$cameras" --mode Gamma3_Small --save-dir "$work/out" --replace)
said "could not write $response" && said "exit=1" || fail "a write that failed was not reported"
cmp -s "$response" "$work/first.yml" || fail "a failed write did not leave the earlier response as it was"
[ "$(ls "$work/out/transfer_function" | grep -c Response)" -eq 1 ] || fail "a temporary file was left behind"

calibrate --camera-file "$cameras" --mode Seq1_Small --save-dir "$work/one"
said "shoots 1 exposure per set; a response needs 2 or more" && said "exit=1" || fail "one exposure was not refused"

printf '[Flat]\nwidth = 64\nheight = 32\nsequence = shoot 1, reset 1, shoot 4, reset 1\nscene.range = 1\nscene.min = 20000\n' \
  >"$work/flat.zrml"
calibrate --camera-file "$work/flat.zrml" --mode Flat --save-dir "$work/flat"
said "no response was written: the frames span only" && said "too little contrast" && said "exit=1" ||
  fail "a scene without range was not refused"
[ ! -e "$work/flat/transfer_function/transferFunction_Response.yml" ] || fail "a refused calibration left a file"
echo "calibration, loading, keeping, failed write and refusals as expected"
