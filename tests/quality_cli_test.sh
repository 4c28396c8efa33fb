#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# quelm_quality --process: what an engine makes of a file, at the file's own rate and channels,
# aligned with it (with nothing taken out, the file itself); and the options it refuses.
set -u
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
quality=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

espeak-ng -v en-us -s 150 -w voice22k.wav "Take the room out of the voice. Every word sounds closer."
sox voice22k.wav -r 44100 -b 24 dry.wav pad 0.1 0.5
sox dry.wav -b 24 stereo.wav remix 1 1v0.7

# RMS of a - b relative to a, in dB (-999 where they are the same samples).
difference() {
  local signal diff
  signal=$(sox "$1" -n stats 2>&1 | awk '/^RMS lev dB/ {print $4}')
  diff=$(sox -m -v 1 "$1" -v -1 "$2" -n stats 2>&1 | awk '/^RMS lev dB/ {print $4}')
  awk -v d="$diff" -v s="$signal" 'BEGIN { if (d == "-inf") print -999; else printf "%.1f", d - s }'
}

for engine in design wpe; do
  for input in dry.wav stereo.wav; do
    "$quality" --engine $engine --focus 0 --process $input out.wav 2>err.txt; status=$?
    check "$engine, $input, Focus 0: status $status" [ $status -eq 0 ]
    check "$engine, $input: the same rate, channels and length" \
      [ "$(soxi -r -c -s out.wav 2>/dev/null | tr '\n' ' ')" = "$(soxi -r -c -s $input | tr '\n' ' ')" ]
    d=$(difference $input out.wav)
    check "$engine, $input, Focus 0: the input itself, aligned ($d dB)" awk -v d="$d" 'BEGIN { exit !(d < -80) }'
  done
  "$quality" --engine $engine --focus 100 --room 0.8 --process stereo.wav out.wav; status=$?
  d=$(difference stereo.wav out.wav)
  check "$engine, Focus 100: something taken out ($d dB), status $status" awk -v d="$d" -v s=$status 'BEGIN { exit !(s == 0 && d > -40) }'
done

"$quality" --engine other --process dry.wav out.wav 2>err.txt; status=$?
check "an unknown engine is refused (status $status)" [ $status -eq 1 ]
"$quality" --process missing.wav out.wav 2>err.txt; status=$?
check "an unreadable file is refused (status $status)" [ $status -eq 1 ]
check "and the refusal names it" grep -q 'missing.wav' err.txt
"$quality" --help > help.txt; status=$?
check "--help lists the engines (status $status)" grep -q -- '--engine E' help.txt

finish
