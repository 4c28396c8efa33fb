#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Writes realistic read speech for the room-estimate and quality tools into a folder: espeak-ng
# talkers of both sexes at several speeds, each file sentences joined with natural pauses.
# Usage: bash scripts/speech-set.sh DIR [SECONDS [RATE]]
#   SECONDS: about how long each file is (default 12); RATE: its sample rate (default 48000).
# Deterministic: the same arguments give the same files. Files already there are kept.
set -euo pipefail
dir=${1:?usage: speech-set.sh DIR [SECONDS [RATE]]}
seconds=${2:-12}
rate=${3:-48000}
mkdir -p "$dir"

source "$(dirname "${BASH_SOURCE[0]}")/sentences.sh" # the array sentences
# Talker, speed (words per minute), pitch.
talkers=(
  "en-us+m3 150 45" "en-gb+f2 140 60" "en-gb-scotland+m1 165 40" "en-us+f4 175 70"
  "en-gb-x-rp+m5 130 50" "en-029+f1 160 55" "en-us-nyc+m2 185 35" "en-gb-x-gbclan+f3 145 65"
)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
n=0
for talker in "${talkers[@]}"; do
  read -r voice speed pitch <<<"$talker"
  out="$dir/$(printf 'speech-%02d' "$n")-${voice//+/-}-${seconds}s.wav"
  if [ ! -f "$out" ]; then
    parts=()
    total=0
    k=0
    while awk -v t="$total" -v s="$seconds" 'BEGIN { exit !(t < s) }'; do
      sentence=${sentences[$(( (n * 5 + k * 3) % ${#sentences[@]} ))]}
      espeak-ng -v "$voice" -s "$speed" -p "$pitch" -w "$work/s$k.wav" "$sentence"
      # A pause between sentences of 0.25 to 0.8 s, and the sentence's own trailing silence cut.
      pause=$(awk -v n="$n" -v k="$k" 'BEGIN { printf "%.2f", 0.25 + ((n * 7 + k * 13) % 12) * 0.05 }')
      sox "$work/s$k.wav" -r "$rate" -b 24 "$work/p$k.wav" silence -l 1 0.01 -60d reverse silence -l 1 0.01 -60d reverse norm -3 pad 0 "$pause"
      parts+=("$work/p$k.wav")
      total=$(awk -v t="$total" -v d="$(soxi -D "$work/p$k.wav")" 'BEGIN { print t + d }')
      k=$((k + 1))
    done
    sox "${parts[@]}" "$out" pad 0.3 trim 0 "$seconds"
    rm -f "$work"/*.wav
  fi
  n=$((n + 1))
done
ls "$dir"/speech-*-"${seconds}"s.wav
