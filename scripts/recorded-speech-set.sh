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

source "$(dirname "${BASH_SOURCE[0]}")/talks.sh"
n=0
for talker in "${talkers[@]}"; do
  make_talks $talker
done
ls "$dir"/*-"${seconds}"s.wav
