#!/usr/bin/env bash
# Builds the fuzz harnesses and runs each in turn, for a time or a number of inputs:
#   scripts/fuzz.sh 3600            # each harness for an hour
#   scripts/fuzz.sh 10000000 runs   # each harness for 10 million inputs
# The inputs they learn stay in build/fuzz/fuzz-corpus/<name>/ for the next run, crashes
# land in build/fuzz/fuzz-findings/; each harness's executions per second close the output.
set -euo pipefail
cd "$(dirname "$0")/.."

usage="usage: scripts/fuzz.sh SECONDS, or scripts/fuzz.sh INPUTS runs"
seconds=0 runs=-1
case "$#:${2:-}" in
  1:) seconds=$1 ;;
  2:runs) runs=$1 ;;
  *) echo "scripts/fuzz.sh: '${*:-}' is not understood; $usage" >&2; exit 2 ;;
esac
if ! [[ "$1" =~ ^[1-9][0-9]*$ ]]; then
  echo "scripts/fuzz.sh: '$1' is not a whole number above zero; $usage" >&2
  exit 2
fi

scripts/setup.sh
cmake --preset fuzz -DKELMORA_FUZZ_SECONDS="$seconds" -DKELMORA_FUZZ_RUNS="$runs" >/dev/null
# Afterwards, "ctest --preset fuzz" runs for its usual time again.
trap 'cmake --preset fuzz -UKELMORA_FUZZ_SECONDS -UKELMORA_FUZZ_RUNS >/dev/null' EXIT
cmake --build --preset fuzz
status=0
ctest --preset fuzz || status=$?
echo "== executions per second"
grep -E '^[0-9]+/[0-9]+ Test: |stat::number_of_executed_units|stat::average_exec_per_sec' \
  build/fuzz/Testing/Temporary/LastTest.log || true
exit $status
