#!/usr/bin/env bash
# The console station capturing over the pipe meets SIGNAL once its capture runs: it must
# stop and clean up, print its ledger and exit 0. SIGNAL "PIPE" pipes the station's
# output into `head -n 1` instead, which closes it at once: the capture must still run
# its course and exit 0.
# usage: station_signal_test.sh BIN_DIR SOURCE_DIR SIGNAL
set -euo pipefail
bin=$1 source=$2 signal=$3
work=$(mktemp -d)
station=
trap 'kill "$reader" $station 2>/dev/null || true; rm -rf "$work"' EXIT

"$bin/kelmora_pipe_reader" --pipe "$work/pipe" --width 320 --height 240 >"$work/reader.log" 2>&1 &
reader=$!
station_command=("$bin/kelmora_station" --camera-file "$source/cameras/kelmora_sim.zrml" --mode Seq3_Small
  --save-dir "$work/out" --pipe --pipe-path "$work/pipe")
fail() {
  echo "FAILED: $1"
  echo "--- station"; cat "$work/station.log" 2>/dev/null || true
  echo "--- station stderr (last lines)"; tail -20 "$work/station.err"
  exit 1
}

if [ "$signal" = PIPE ]; then
  status=0
  "${station_command[@]}" --duration 2 2>"$work/station.err" | head -n 1 >/dev/null || status=$?
  [ "$status" -eq 0 ] || fail "the station exited with $status when its output was closed"
  grep -q "P: Exit" "$work/station.err" || fail "the capture was not cleaned up"
  echo "the station ran its course with its output closed"
  exit 0
fi

"${station_command[@]}" >"$work/station.log" 2>"$work/station.err" &
station=$!
# Waits for the capture to run (bounded: the station starts in well under a second).
for _ in $(seq 600); do
  grep -q "Started capture with Success" "$work/station.log" && break
  kill -0 "$station" 2>/dev/null || fail "the station ended before its capture ran"
  sleep 0.1
done
grep -q "Started capture with Success" "$work/station.log" || fail "the capture never started"
kill -s "$signal" "$station"
status=0
wait "$station" || status=$?
[ "$status" -eq 0 ] || fail "the station exited with $status after SIG$signal"
grep -q "Cleaned capture with Success" "$work/station.log" || fail "no cleanup after SIG$signal"
grep -q '^Ledger: ' "$work/station.log" || fail "no ledger after SIG$signal"
grep '^Ledger: ' "$work/station.log"
