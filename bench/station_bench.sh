#!/usr/bin/env bash
# Runs the console station on the simulated camera with its readers for a while and
# prints one line per run: complete and delivered sets (the station's ledger), sets/s
# delivered, and the CPU time per delivered set of the station and of the readers.
# CPU time per set is the figure to compare between builds: it varies far less with
# the machine's load than sets/s. The station's figure includes its start (Init and
# Sensor Transfer, about one set's work) and clean-up.
#
#   bench/station_bench.sh [--mode MODE] [--duration S] [--runs K] [--max-queued-sets N]
#                          [--readers KINDS] [--bin DIR] [--camera-file FILE]
#
# Readers: `pipe` (the default) runs one kelmora_pipe_reader on the station's pipe;
# `shm:K` runs K of them on its shared-memory ring (--shm) instead. A list
# (`--readers pipe,shm:3`) runs each kind in turn within each run, for a comparison
# under the same load; the ring's readers also say how many images they missed. Each
# line ends with the longest the machine stalled during the run and the CPU time its
# hypervisor took (bench/machine_stalls.py): a stall longer than the queued sets absorb
# loses sets whatever the station does.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=Seq3_1080 duration=20 runs=1 max_queued='' readers=pipe bin=build/cpu/bin camera_file=cameras/kelmora_sim.zrml
usage() { sed -n '9,18p' "$0" | sed 's/^# \{0,1\}//'; }
while [ $# -gt 0 ]; do
  case "$1" in
    --mode) mode=$2; shift 2 ;;
    --duration) duration=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --max-queued-sets) max_queued=$2; shift 2 ;;
    --readers) readers=$2; shift 2 ;;
    --bin) bin=$2; shift 2 ;;
    --camera-file) camera_file=$2; shift 2 ;;
    -h|--help) usage; exit 0 ;;
    *) echo "station_bench.sh: unknown option '$1'; see --help" >&2; exit 2 ;;
  esac
done
for value in "$duration" "$runs"; do
  [[ "$value" =~ ^[1-9][0-9]*$ ]] || { echo "station_bench.sh: '$value' is not a whole number of 1 or more (--duration, --runs)" >&2; exit 2; }
done
for program in kelmora_station kelmora_pipe_reader; do
  [ -x "$bin/$program" ] || { echo "station_bench.sh: $bin/$program is missing: build it (cmake --build build/cpu --target $program) or give --bin" >&2; exit 2; }
done

# The mode's frame size, which the readers must know: width and height of its section.
mode_value() {
  awk -v section="[$mode]" -v key="$1" '
    /^\[/ { inside = ($1 == section) }
    inside && $1 == key { print $3; exit }' "$camera_file"
}
width=$(mode_value width) height=$(mode_value height)
if [ -z "$width" ] || [ -z "$height" ]; then
  echo "station_bench.sh: mode '$mode' has no width and height in $camera_file: give a mode of that file (--mode)" >&2
  exit 2
fi

work=$(mktemp -d /tmp/station_bench.XXXXXX)
reader_pids=()
stall_watch=''
cleanup() {
  [ -z "$stall_watch" ] || kill "$stall_watch" 2>/dev/null || true
  # Each pid is /usr/bin/time's: the reader under it first.
  for pid in "${reader_pids[@]}"; do pkill -P "$pid" 2>/dev/null || true; kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

ring="kelmora-bench-$$"
# The station's options for delivering to readers of kind $1, or a refusal.
station_output_options() {
  case "$1" in
    pipe) echo "--pipe --pipe-path $work/pipe" ;;
    shm:[1-9]|shm:[1-9][0-9]) echo "--shm --shm-name $ring" ;;
    *) echo "station_bench.sh: readers '$1' unknown: pipe or shm:K (K from 1 to 99)" >&2; return 2 ;;
  esac
}
IFS=, read -r -a kinds <<<"$readers"
for kind in "${kinds[@]}"; do station_output_options "$kind" >/dev/null || exit 2; done

# Starts the readers of one run in the background, each under /usr/bin/time writing its
# CPU seconds ("user system") to $work/reader_<i>.time; appends their pids to reader_pids.
start_readers() {
  case "$1" in
    pipe)
      /usr/bin/time -f '%U %S' -o "$work/reader_1.time" \
        "$bin/kelmora_pipe_reader" --pipe "$work/pipe" --width "$width" --height "$height" --save-dir "$work" \
        >"$work/reader_1.out" 2>&1 &
      reader_pids+=($!) ;;
    shm:*)
      for i in $(seq 1 "${1#shm:}"); do
        /usr/bin/time -f '%U %S' -o "$work/reader_$i.time" "$bin/kelmora_pipe_reader" --shm "$ring" \
          >"$work/reader_$i.out" 2>&1 &
        reader_pids+=($!)
      done ;;
  esac
}

queued_options=()
[ -z "$max_queued" ] || queued_options=(--max-queued-sets "$max_queued")
echo "mode $mode (${width}x$height), $duration s per run, readers: $readers, load average $(cut -d' ' -f1-3 /proc/loadavg)"
for run in $(seq 1 "$runs"); do
  for kind in "${kinds[@]}"; do
    rm -f "$work"/*.time "$work"/*.out
    reader_pids=()
    output_options=$(station_output_options "$kind")
    python3 bench/machine_stalls.py >"$work/stalls.out" &
    stall_watch=$!
    start_readers "$kind"
    # shellcheck disable=SC2086  # output_options is a list of words
    /usr/bin/time -f '%U %S' -o "$work/station.time" \
      "$bin/kelmora_station" --camera-file "$camera_file" --mode "$mode" --duration "$duration" \
      --save-dir "$work" $output_options "${queued_options[@]}" >"$work/station.out" 2>"$work/station.err" \
      || { echo "station_bench.sh: run $run: the station failed:" >&2; tail -5 "$work/station.err" >&2; exit 1; }
    for pid in "${reader_pids[@]}"; do wait "$pid" || true; done
    kill -TERM "$stall_watch" 2>/dev/null || true
    wait "$stall_watch" || true
    read -r longest_stall steal <"$work/stalls.out" || longest_stall='?' steal='?'
    stall_watch=''
    ledger=$(grep '^Ledger:' "$work/station.out") || { echo "station_bench.sh: run $run: no ledger in the station's output" >&2; exit 1; }
    complete=$(awk '{print $2}' <<<"$ledger") delivered=$(awk '{print $6}' <<<"$ledger")
    station_cpu=$(awk '{print $1 + $2}' "$work/station.time")
    reader_cpu=$(cat "$work"/reader_*.time | awk '{ s += $1 + $2 } END { print s + 0 }')
    missed=$(cat "$work"/reader_*.out | sed -nE 's/^kelmora_pipe_reader: ([0-9]+) images missed.*/\1/p' | paste -sd' ' -)
    awk -v run="$run" -v kind="$kind" -v c="$complete" -v d="$delivered" -v t="$duration" -v s="$station_cpu" \
        -v r="$reader_cpu" -v m="$missed" -v stall="$longest_stall" -v steal="$steal" 'BEGIN {
      per = (d > 0) ? 1000 / d : 0
      printf "run %d, %s: %d delivered of %d complete sets, %.1f sets/s delivered, CPU ms per delivered set: station %.1f, readers %.1f%s; machine: longest stall %s ms, steal %s ms\n",
             run, kind, d, c, d / t, s * per, r * per, (m == "") ? "" : ", images the readers missed: " m, stall, steal }'
  done
done
