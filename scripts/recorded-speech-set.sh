#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Writes talks of people's own recorded speech for the room-estimate and quality tools: words and
# phrases from two Debian packages of recordings, joined with natural pauses. Nothing is added:
# the recordings keep their own small rooms, noise and levels, since those are what recordings of
# people have.
#   - ktuberling-data: single words in many languages, a different speaker per language, read at
#     22.05 or 44.1 kHz ("wide") or at 8 kHz ("narrow");
#   - asterisk-core-sounds-{en,es,fr,it,ru}-wav and asterisk-prompt-it-menardi-wav: studio-read
#     phrases, one speaker per folder, all at 8 kHz ("narrow").
# Narrow-band talks hold nothing above 4 kHz: they are resampled like the others, and their names
# carry "-narrow-" so that tools that need the top octaves (the quality measures) leave them out;
# the room estimate's bands end at 3.5 kHz and takes them all.
# Usage: bash scripts/recorded-speech-set.sh DIR [SECONDS [RATE]]
#   SECONDS: about how long each talk is (default 12); RATE: its sample rate (default 48000).
# File names start "tune-" for the speakers measures may be fitted on and "heldout-" for the
# speakers (languages) kept out of every fit. Deterministic: the same arguments give the same
# files. Files already there are kept. Installs the recordings' packages when missing.
set -euo pipefail
dir=${1:?usage: recorded-speech-set.sh DIR [SECONDS [RATE]]}
seconds=${2:-12}
rate=${3:-48000}
mkdir -p "$dir"

bash "$(dirname "${BASH_SOURCE[0]}")/setup.sh" ktuberling-data \
  asterisk-core-sounds-en-wav asterisk-core-sounds-es-wav asterisk-core-sounds-fr-wav \
  asterisk-core-sounds-it-wav asterisk-core-sounds-ru-wav asterisk-prompt-it-menardi-wav

words=/usr/share/ktuberling/sounds
phrases=/usr/share/asterisk/sounds
# Group, band, source folder, talks. Languages and speakers split evenly between tuning and
# held out, wide and narrow alike; the two Allison folders (perhaps one speaker) both held out.
talkers=(
  "tune wide $words/ca 2" "tune wide $words/da 2" "tune wide $words/el 2" "tune wide $words/gl 2"
  "tune wide $words/lt 2" "tune wide $words/sl 2" "tune wide $words/wa 2"
  "heldout wide $words/de 2" "heldout wide $words/en 2" "heldout wide $words/ga 1"
  "heldout wide $words/ro 1" "heldout wide $words/ru 2" "heldout wide $words/sr 1" "heldout wide $words/uk 2"
  "tune narrow $words/es 1" "tune narrow $words/fi 1" "tune narrow $words/nl 1" "tune narrow $words/sv 1"
  "tune narrow $phrases/it_IT_m_Carlo 2" "tune narrow $phrases/ru_RU_f_IvrvoiceRU 2"
  "tune narrow $phrases/fr_CA_f_June 2"
  "heldout narrow $words/fr 1" "heldout narrow $words/it 1" "heldout narrow $words/nds 1"
  "heldout narrow $words/pt 1" "heldout narrow $phrases/en_US_f_Allison 2"
  "heldout narrow $phrases/es_MX_f_Allison 2" "heldout narrow $phrases/it_IT_f_Menardi 2"
)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
n=0
for talker in "${talkers[@]}"; do
  read -r group band source talks <<<"$talker"
  # The recordings of speech in the folder (not its tones and beeps), in a fixed order.
  mapfile -t files < <(find "$source" -maxdepth 1 -type f \( -name '*.wav' -o -name '*.ogg' \) \
    | grep -v -E '/[^/]*(beep|tone|silence)[^/]*$' | LC_ALL=C sort)
  ((${#files[@]})) || { echo "recorded-speech-set: no recordings in $source" >&2; exit 1; }
  speaker=$(basename "$source" | tr '_@' '--')
  for ((t = 0; t < talks; t++)); do
    out="$dir/$group-$(printf '%02d' "$n")-$band-$speaker-$t-${seconds}s.wav"
    if [ ! -f "$out" ]; then
      parts=()
      total=0
      k=0
      while awk -v t="$total" -v s="$seconds" 'BEGIN { exit !(t < s) }'; do
        file=${files[$(( (t * 37 + k * 7 + n) % ${#files[@]} ))]}
        # A pause of 0.25 to 0.8 s after each word or phrase; its own leading and trailing
        # silence (below -50 dB from its peak) cut, the rest as recorded.
        pause=$(awk -v n="$n" -v k="$k" -v t="$t" 'BEGIN { printf "%.2f", 0.25 + ((n * 7 + k * 13 + t * 5) % 12) * 0.05 }')
        sox "$file" -r "$rate" -b 24 -c 1 "$work/p$k.wav" norm -3 \
          silence -l 1 0.01 -53d reverse silence -l 1 0.01 -53d reverse pad 0 "$pause"
        parts+=("$work/p$k.wav")
        total=$(awk -v t="$total" -v d="$(soxi -D "$work/p$k.wav")" 'BEGIN { print t + d }')
        k=$((k + 1))
      done
      sox "${parts[@]}" -b 24 "$out" pad 0.3 trim 0 "$seconds" gain -n -3
      rm -f "$work"/*.wav
    fi
    n=$((n + 1))
  done
done
ls "$dir"/*-"${seconds}"s.wav
