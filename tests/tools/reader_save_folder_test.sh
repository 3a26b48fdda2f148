#!/usr/bin/env bash
# A pipe reader's save folder with earlier or planted entries: runs the reader (its
# command line READER...) on two 64 x 48 images through a FIFO, keeping both as FORMAT,
# with the save folder set up as CASE says; prints each run's output and status, then
# the folder's entries and what became of the entries that were there before.
#   SymlinkPlanted      image_1 is a symbolic link to a file outside the folder
#   FifoPlanted         image_1 is a FIFO
#   TakenWhileWaiting   a symbolic link appears as image_1 once the reader has looked
#   EarlierFilesKept    three runs: the second on a full disk (a file-size limit)
#   SaveDirIsAFile      the save folder is a regular file
# usage: reader_save_folder_test.sh CASE FORMAT READER...
set -uo pipefail
case_name=$1 format=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
save="$work/save" precious="$work/precious"
mkdir "$save"
echo precious >"$precious"

# One run of the reader on images of every byte FILL (octal); PLANT (a command) runs
# once the reader has listed the folder and waits for the station.
run() {
  local fill=$1 plant=${2:-} out="$work/out"
  mkfifo -m 600 "$work/pipe"
  ("${reader[@]}" --pipe "$work/pipe" --width 64 --height 48 --format "$format" --save-every 1 \
    --save-dir "$save"; echo "exit $?") >"$out" 2>&1 &
  until grep -q -e "waiting for the station" -e "^exit " "$out"; do sleep 0.05; done
  if ! grep -q "^exit " "$out"; then
    eval "$plant"
    head -c 73728 /dev/zero | tr '\0' "\\$fill" >"$work/pipe"
  fi
  wait $!
  cat "$out"
  rm -f "$work/pipe"
}
reader=("$@")

# What became of an entry that was there before: kept, or replaced (another file, or
# other content).
fingerprint() { stat -c '%i' "$1"; md5sum <"$1"; }

case $case_name in
SymlinkPlanted) ln -s "$precious" "$save/image_1.$format"; run 101 ;;
FifoPlanted) mkfifo "$save/image_1.$format"; run 101 ;;
TakenWhileWaiting) run 101 "ln -s '$precious' '$save/image_1.$format'" ;;
EarlierFilesKept)
  run 101
  before=$(fingerprint "$save/image_1.$format"; fingerprint "$save/image_2.$format")
  (ulimit -f 4; run 102)
  run 103
  after=$(fingerprint "$save/image_1.$format"; fingerprint "$save/image_2.$format")
  [ "$before" = "$after" ] && echo "earlier files kept" || echo "earlier files REPLACED"
  ;;
SaveDirIsAFile) rmdir "$save"; touch "$save"; run 101 ;;
*) echo "unknown case $case_name"; exit 2 ;;
esac
[ -d "$save" ] && echo "files:" $(ls -A "$save")
echo "precious: $(cat "$precious")"
