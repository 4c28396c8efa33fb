#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# quelm-room --estimate from the command line: a voice in a room of known T60, files with too
# little decaying sound, and an unreadable file.
set -u
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
room=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

espeak-ng -v en-us -s 150 -w voice22k.wav \
  "Take the room out of the voice. Every word sounds closer, leaner and easier to follow. The quick brown fox jumps over the lazy dog, then rests by the river."
sox voice22k.wav -r 48000 -b 24 dry.wav pad 0.2 1.0
"$room" --t60 0.8 --drr 0.5 dry.wav wet.wav
sox -n -r 48000 silence.wav trim 0 3
sox -n -r 48000 noise.wav synth 10 whitenoise vol 0.1
sox wet.wav short.wav trim 0 0.3

out=$("$room" --estimate wet.wav 2>err.txt); status=$?
check "a voice in a 0.8 s room: status $status, '$out'" [ $status -eq 0 ]
estimate=$(cut -f2 <<<"$out")
check "the estimate $estimate lies within 0.25 s of 0.8" awk -v e="$estimate" 'BEGIN { exit !(e > 0.55 && e < 1.05) }'
check "one line: the path, a tab, two decimals" grep -q -P '^wet\.wav\t[0-9]+\.[0-9]{2}$' <<<"$out"

out=$("$room" --estimate silence.wav short.wav noise.wav wet.wav 2>err.txt); status=$?
check "too little decaying sound gives status 3 (got $status)" [ $status -eq 3 ]
check "each such file answers '-'" [ "$(grep -c -P '\t-$' <<<"$out")" -eq 3 ]
check "the good file among them still has its number" grep -q -P '^wet\.wav\t[0-9]' <<<"$out"
check "standard error says why" [ "$(grep -c 'not enough decaying sound' err.txt)" -eq 3 ]

"$room" --estimate missing.wav > out.txt 2>err.txt; status=$?
check "an unreadable file is refused with status 2 (got $status)" [ $status -eq 2 ]
check "and the refusal names the file" grep -q 'no such file' err.txt

# A name in Latin-1: the framework's strings would read past its end.
"$room" --estimate $'caf\xe9\xf2\xf2.wav' > out.txt 2>err.txt; status=$?
check "an argument that is not UTF-8 is refused with status 1 (got $status)" [ $status -eq 1 ]
check "and the refusal says which" grep -q 'argument 2 is not UTF-8 text' err.txt

# Room values that are no number, out of range, or a number with more digits than any reader
# holds: a usage error, nothing written.
refused=""
for value in "--t60 abc" "--t60 1.5x" "--t60 nan" "--t60 inf" "--t60 0.01" "--t60 1e-00000000000000000000000007790910696002158591" "--drr 0" "--drr inf"; do
  "$room" $value dry.wav bad.wav > /dev/null 2>&1; status=$?
  [ $status -eq 1 ] && [ ! -e bad.wav ] || refused="$refused [$value: $status]"
done
check "bad --t60 and --drr values are refused with status 1, nothing written${refused:+ (not:$refused)}" [ -z "$refused" ]

finish
