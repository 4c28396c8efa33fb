#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Renders the same material at many settings with two builds of the renderer and prints, for each,
# the difference between them relative to the signal (RMS, in dB; -100 dB is 1e-5; -999: the same
# bytes). Run it with a renderer built before a change to the engine and one built after:
#   bash scripts/compare-renders.sh OLD/quelm-render NEW/quelm-render [WORKDIR]
# Exits non-zero when any difference exceeds 1e-5 (-100 dB).
set -euo pipefail
old=$(realpath "$1") new=$(realpath "$2")
work=${3:-$(mktemp -d)}
mkdir -p "$work"
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
room="$root/build/tools/quelm-room"

# Material: the demo voice in a room, and noise bursts in a room, at three rates, mono and stereo;
# 32-bit float so that nothing is lost to rounding on the way out.
if [ ! -f "$work/voice-48000-2.wav" ]; then
  espeak-ng -v en-us -s 150 -w "$work/voice22k.wav" "Take the room out of the voice. Every word sounds closer."
  sox "$work/voice22k.wav" -r 44100 -b 24 "$work/dry.wav" pad 0.2 0.5
  "$room" --t60 0.9 --drr 0.5 "$work/dry.wav" "$work/voice.wav"
  sox -n -r 44100 -c 1 "$work/bursts-dry.wav" synth 0.25 pinknoise vol 0.5 pad 0 0.5 repeat 3
  "$room" --t60 1.4 "$work/bursts-dry.wav" "$work/bursts.wav"
  for src in voice bursts; do
    for rate in 44100 48000 96000; do
      sox "$work/$src.wav" -r $rate -c 1 -b 32 -e floating-point "$work/$src-$rate-1.wav"
      sox "$work/$src.wav" -r $rate -b 32 -e floating-point "$work/$src-$rate-2.wav" remix 1 1v0.8
    done
  done
fi

worst=-999
settings=("--focus 0" "--focus 50" "--focus 100" "--focus 100 --listen on" "--focus 80 --room 0.2"
          "--focus 80 --room 3" "--focus 80 --start 20" "--focus 80 --start 300"
          "--focus 80 --gain-match on" "--focus 80 --in-gain 6 --gain-match on" "--room auto"
          "--engine predict --focus 100" "--engine predict --focus 60 --room 1.2 --listen on"
          "--engine predict --focus 100 --room 2" "--engine predict --offline" "--engine predict --offline --room auto"
          "--engine predict --voice-power learnt" "--engine predict --block 37")
printf '%-32s %-26s %10s\n' "material" "settings" "diff dB"
for input in "$work"/voice-*-?.wav "$work"/bursts-*-?.wav; do
  for s in "${settings[@]}"; do
    "$old" --quiet $s "$input" "$work/a.wav"
    "$new" --quiet $s "$input" "$work/b.wav"
    signal=$(sox "$work/a.wav" -n stats 2>&1 | awk '/^RMS lev dB/ {print $4}')
    # Identical files are reported as such: sox's own mixing leaves about -200 dB of rounding.
    if cmp -s "$work/a.wav" "$work/b.wav"; then
      diff=-inf
    else
      diff=$(sox -m -v 1 "$work/a.wav" -v -1 "$work/b.wav" -n stats 2>&1 | awk '/^RMS lev dB/ {print $4}')
    fi
    rel=$(awk -v d="$diff" -v s="$signal" 'BEGIN { if (d == "-inf") print -999; else printf "%.1f", d - s }')
    printf '%-32s %-26s %10s\n' "$(basename "$input")" "$s" "$rel"
    worst=$(awk -v a="$worst" -v b="$rel" 'BEGIN { print (b > a ? b : a) }')
  done
done
echo "largest difference: $worst dB relative RMS"
awk -v w="$worst" 'BEGIN { exit !(w <= -100) }'
