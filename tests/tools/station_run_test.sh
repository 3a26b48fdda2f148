#!/usr/bin/env bash
# The console station and the pipe reader as a user runs them: a capture of DURATION
# seconds over the pipe must end with exit status 0, a ledger that adds up, every
# delivered image read whole by the reader, the exposure coverage and ratios on the
# details line, and (in runs past a minute) a resident size that stays flat after the
# first minute.
# usage: station_run_test.sh BIN_DIR SOURCE_DIR MODE DURATION WIDTH HEIGHT [CAMERA_FILE]
# (CAMERA_FILE: cameras/kelmora_sim.zrml unless given, relative to SOURCE_DIR;
# STATION_OPTIONS in the environment: further options of the station)
set -euo pipefail
bin=$1 source=$2 mode=$3 duration=$4 width=$5 height=$6 camera_file=${7:-cameras/kelmora_sim.zrml}
work=$(mktemp -d)
trap 'kill "$reader" 2>/dev/null || true; rm -rf "$work"' EXIT

"$bin/kelmora_pipe_reader" --pipe "$work/pipe" --width "$width" --height "$height" >"$work/reader.log" 2>&1 &
reader=$!
# shellcheck disable=SC2086  # STATION_OPTIONS is a list of words
"$bin/kelmora_station" --camera-file "$source/$camera_file" --mode "$mode" --save-dir "$work/out" \
  --pipe --pipe-path "$work/pipe" --duration "$duration" ${STATION_OPTIONS:-} >"$work/station.log" 2>"$work/station.err" &
station=$!
# The station's resident size every 10 s (a sampling period, not a wait for anything).
rss_at_minute=0 rss_max=0 rss_last=0 seconds=0
while kill -0 "$station" 2>/dev/null; do
  sleep 1
  seconds=$((seconds + 1))
  [ $((seconds % 10)) -eq 0 ] || continue
  rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$station/status" 2>/dev/null) || continue
  [ -n "$rss" ] || continue
  rss_last=$rss
  [ "$seconds" -eq 60 ] && rss_at_minute=$rss
  [ "$seconds" -gt 60 ] && [ "$rss" -gt "$rss_max" ] && rss_max=$rss
done
status=0
wait "$station" || status=$?
# The reader ends once the station closes its end of the pipe; a station that failed
# before it opened the pipe leaves the reader waiting for a writer, so it is ended.
for _ in $(seq 100); do
  kill -0 "$reader" 2>/dev/null || break
  [ "$status" -eq 0 ] || break
  sleep 0.1
done
kill "$reader" 2>/dev/null || true
wait "$reader" || true

fail() {
  echo "FAILED: $1"
  echo "--- station"; cat "$work/station.log"; echo "--- station stderr (last lines)"; tail -20 "$work/station.err"
  echo "--- reader"; cat "$work/reader.log"
  exit 1
}
[ "$status" -eq 0 ] || fail "the station exited with $status"
ledger=$(grep '^Ledger: ' "$work/station.log") || fail "no ledger"
case "$ledger" in *"DOES NOT ADD UP"*) fail "the ledger does not add up" ;; esac
delivered=$(sed -E 's/^Ledger: [0-9]+ complete sets = ([0-9]+) delivered.*/\1/' <<<"$ledger")
read_whole=$(sed -nE 's/^kelmora_pipe_reader: ([0-9]+) whole images read$/\1/p' "$work/reader.log")
[ "$delivered" -gt 0 ] || fail "nothing was delivered"
[ "$read_whole" = "$delivered" ] || fail "the reader read $read_whole whole images, the station delivered $delivered"
# The first set is always measured: once one was delivered, the last details line has
# its coverage, and its exposure ratios when a set has more than one exposure.
coverage='[|] Coverage:( e[0-9]+ [0-9]+[.][0-9]%/[0-9]+[.][0-9]%)+ unmeasured [0-9]+[.][0-9]%'
coverage+='( [|] exposure ratios:( ([0-9]+[.][0-9]{2}|-))+ [(]expected [0-9.]+(, [0-9.]+)*[)])?$'
grep '^  Acq Queued: ' "$work/station.log" | tail -1 | grep -qE "$coverage" || fail "no exposure coverage on the details line"
if [ "$rss_at_minute" -gt 0 ] && [ "$rss_max" -gt $((rss_at_minute + 32768)) ]; then
  fail "the resident size grew from $((rss_at_minute / 1024)) MB at one minute to $((rss_max / 1024)) MB"
fi
echo "$ledger"
echo "reader: $read_whole whole images"
[ "$rss_at_minute" -gt 0 ] &&
  echo "resident size: $((rss_at_minute / 1024)) MB at one minute, at most $((rss_max / 1024)) MB after, $((rss_last / 1024)) MB at the end"
exit 0
