#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Writes read speech closer to people than espeak-ng's formant voices, for the quality and
# room-estimate tools: the diphone and statistical voices of Debian's speech synthesisers (flite's
# and festival's), several speeds and pitches, sentences joined with natural pauses, and under
# each dry voice a faint room of its own (a short early room 25 dB down) and a noise floor, since
# recordings have both.
# Usage: bash scripts/natural-speech-set.sh DIR [SECONDS [RATE]]
#   SECONDS: about how long each file is (default 12); RATE: its sample rate (default 48000).
# File names start "tune-" for the voices measures may be fitted on and "heldout-" for the voices
# kept out of every fit (report them on their own). Deterministic: the same arguments give the
# same files. Files already there are kept. Installs flite and festival's voices when missing.
set -euo pipefail
dir=${1:?usage: natural-speech-set.sh DIR [SECONDS [RATE]]}
seconds=${2:-12}
rate=${3:-48000}
mkdir -p "$dir"

# The synthesisers and their voices, installed where missing, as the build's own packages are.
bash "$(dirname "${BASH_SOURCE[0]}")/setup.sh" flite festival festvox-kallpc16k festvox-kdlpc16k festvox-us-slt-hts

source "$(dirname "${BASH_SOURCE[0]}")/sentences.sh" # the array sentences
# Group, synthesiser, voice, duration stretch, pitch shift in cents, and how sentences end: "clean"
# as the synthesiser ends them, or "soft" as people often do, trailing off over 0.15 to 0.3 s,
# with a breath before the next sentence where the pause leaves room for one.
talkers=(
  "tune flite rms 1.00 0 clean" "tune flite awb 1.15 -100 clean" "tune flite kal16 0.90 100 clean"
  "tune festival kal_diphone 1.10 0 clean" "tune flite rms 1.25 200 clean" "tune flite awb 0.95 150 clean"
  "heldout flite slt 1.00 0 clean" "heldout festival ked_diphone 1.05 -150 clean"
  "heldout festival cmu_us_slt_arctic_hts 1.15 0 clean"
  "tune flite rms 1.10 -50 soft" "tune festival kal_diphone 0.95 100 soft" "tune flite kal16 1.05 0 soft"
  "heldout flite slt 1.10 100 soft" "heldout festival cmu_us_slt_arctic_hts 1.00 -100 soft"
)

say() { # synthesiser voice stretch text out
  if [ "$1" = flite ]; then
    flite -voice "$2" --setf duration_stretch="$3" -t "$4" -o "$5"
  else
    echo "$4" | text2wave -eval "(voice_$2)" -eval "(Parameter.set 'Duration_Stretch $3)" -o "$5" >/dev/null
  fi
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
n=0
for talker in "${talkers[@]}"; do
  read -r group synth voice stretch cents ends <<<"$talker"
  suffix=$([ "$ends" = soft ] && echo "-soft" || true)
  out="$dir/$group-$(printf '%02d' "$n")-$voice$suffix-${seconds}s.wav"
  if [ ! -f "$out" ]; then
    parts=()
    total=0
    k=0
    while awk -v t="$total" -v s="$seconds" 'BEGIN { exit !(t < s) }'; do
      sentence=${sentences[$(( (n * 7 + k * 3) % ${#sentences[@]} ))]}
      say "$synth" "$voice" "$stretch" "$sentence" "$work/s$k.wav"
      # A pause between sentences of 0.25 to 0.8 s, and the sentence's own trailing silence cut.
      pause=$(awk -v n="$n" -v k="$k" 'BEGIN { printf "%.2f", 0.25 + ((n * 7 + k * 13) % 12) * 0.05 }')
      if [ "$ends" = soft ]; then
        # The last 0.15 to 0.3 s fades out (falling evenly in dB), and a breath (0.3 s of soft
        # band-limited noise, 30 dB under the voice) ends pauses of 0.45 s or more.
        trail=$(awk -v n="$n" -v k="$k" 'BEGIN { printf "%.2f", 0.15 + ((n * 5 + k * 7) % 4) * 0.05 }')
        sox "$work/s$k.wav" -r "$rate" -b 24 "$work/p$k.wav" pitch "$cents" \
          silence -l 1 0.01 -60d reverse silence -l 1 0.01 -60d fade l "$trail" reverse norm -3
        if awk -v p="$pause" 'BEGIN { exit !(p >= 0.45) }'; then
          sox -n -r "$rate" -b 24 -c 1 "$work/b$k.wav" synth 0.3 pinknoise sinc 300-2500 fade h 0.12 0.3 0.1 \
            norm -33 pad "$(awk -v p="$pause" 'BEGIN { printf "%.2f", p - 0.3 }')" 0
          sox "$work/p$k.wav" "$work/b$k.wav" "$work/pb$k.wav" && mv "$work/pb$k.wav" "$work/p$k.wav"
        else
          sox "$work/p$k.wav" "$work/pb$k.wav" pad 0 "$pause" && mv "$work/pb$k.wav" "$work/p$k.wav"
        fi
      else
        sox "$work/s$k.wav" -r "$rate" -b 24 "$work/p$k.wav" pitch "$cents" \
          silence -l 1 0.01 -60d reverse silence -l 1 0.01 -60d reverse norm -3 pad 0 "$pause"
      fi
      parts+=("$work/p$k.wav")
      total=$(awk -v t="$total" -v d="$(soxi -D "$work/p$k.wav")" 'BEGIN { print t + d }')
      k=$((k + 1))
    done
    sox "${parts[@]}" "$work/dry.wav" pad 0.3 trim 0 "$seconds"
    # The recording's own small room, 25 dB under the voice, and a noise floor near -66 dBFS.
    sox "$work/dry.wav" "$work/early.wav" reverb -w 30 60 15 0 5 gain -25
    sox -n -r "$rate" -b 24 -c 1 "$work/noise.wav" synth "$seconds" pinknoise gain -66
    sox -m -v 1 "$work/dry.wav" -v 1 "$work/early.wav" -v 1 "$work/noise.wav" -b 24 "$out" trim 0 "$seconds" gain -n -3
    rm -f "$work"/*.wav
  fi
  n=$((n + 1))
done
ls "$dir"/*-"${seconds}"s.wav
