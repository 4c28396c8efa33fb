#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# More speech for the learnt voice power to learn from, and to be judged on, beside the natural
# and recorded sets (scripts/natural-speech-set.sh, scripts/recorded-speech-set.sh):
#   - the wide-band (16 kHz, G.722) recordings of the recorded set's phrase speakers
#     (asterisk-core-sounds-{en,es,fr,it,ru}-g722, decoded with ffmpeg): the same split by
#     speaker as there (June, Carlo and IvrvoiceRU tuning; both Allisons held out);
#   - two more speakers (8 kHz): asterisk-prompt-es-co (tuning), asterisk-prompt-fr-armelle
#     (held out);
#   - three neural voices from the model hub (rhasspy/piper-voices, through piper-tts from PyPI
#     in a virtual environment of this script's) reading the sentences of scripts/sentences.sh:
#     en_US-ljspeech-medium and en_US-john-medium tuning, en_GB-cori-high held out.
# Usage: bash scripts/voice-power-set.sh DIR [SECONDS [RATE]]
# File names start "tune-" or "heldout-" as in the other sets ("-g722-", "-narrow-", "-neural-"
# say where they come from). Deterministic; files already there are kept.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
dir=${1:?usage: voice-power-set.sh DIR [SECONDS [RATE]]}
seconds=${2:-12}
rate=${3:-48000}
mkdir -p "$dir"
bash "$here/setup.sh" ffmpeg asterisk-core-sounds-en-g722 asterisk-core-sounds-es-g722 asterisk-core-sounds-fr-g722 \
  asterisk-core-sounds-it-g722 asterisk-core-sounds-ru-g722 asterisk-prompt-es-co asterisk-prompt-fr-armelle
source "$here/talks.sh"
phrases=/usr/share/asterisk/sounds

# G.722 is raw: each speaker's phrases decoded to 16 kHz WAV first, into a folder of their own.
decoded=$(mktemp -d)
trap 'rm -rf "$decoded" "$talks_work"' EXIT
for speaker in fr_CA_f_June it_IT_m_Carlo ru_RU_f_IvrvoiceRU en_US_f_Allison es_MX_f_Allison; do
  mkdir -p "$decoded/$speaker"
  for file in "$phrases/$speaker"/*.g722; do
    ffmpeg -loglevel error -f g722 -i "$file" -ar 16000 "$decoded/$speaker/$(basename "$file" .g722).wav"
  done
done
mkdir -p "$decoded/es-co" "$decoded/fr-armelle"
for file in $(dpkg -L asterisk-prompt-es-co | grep -E '^/usr/share/asterisk/sounds/es/[^/]+\.gsm$'); do cp "$file" "$decoded/es-co/"; done
for file in $(dpkg -L asterisk-prompt-fr-armelle | grep -E '^/usr/share/asterisk/sounds/fr/[^/]+\.gsm$'); do cp "$file" "$decoded/fr-armelle/"; done

n=0
for talker in "tune g722 $decoded/fr_CA_f_June 3" "tune g722 $decoded/it_IT_m_Carlo 3" "tune g722 $decoded/ru_RU_f_IvrvoiceRU 3" \
  "tune narrow $decoded/es-co 3" \
  "heldout g722 $decoded/en_US_f_Allison 2" "heldout g722 $decoded/es_MX_f_Allison 2" "heldout narrow $decoded/fr-armelle 2"; do
  make_talks $talker
done

# The neural voices: each sentence a recording of its own, then talks of them as above.
venv=${QUELM_PIPER_VENV:-"$HOME/.cache/quelm/piper-venv"}
if [ ! -x "$venv/bin/python" ] || ! "$venv/bin/python" -c 'import piper, huggingface_hub' 2> /dev/null; then
  /usr/bin/python3 -m venv "$venv"
  "$venv/bin/pip" install -q --disable-pip-version-check piper-tts huggingface_hub
fi
source "$here/sentences.sh" # the array sentences
printf '%s\n' "${sentences[@]}" > "$decoded/sentences.txt"
for voice in "tune en/en_US/ljspeech/medium/en_US-ljspeech-medium 4" "tune en/en_US/john/medium/en_US-john-medium 4" \
  "heldout en/en_GB/cori/high/en_GB-cori-high 3"; do
  read -r group model talks <<< "$voice"
  name=$(basename "$model" | sed 's/-\(medium\|high\)$//; s/_/-/g')
  mkdir -p "$decoded/$name"
  "$venv/bin/python" - "$model" "$decoded/sentences.txt" "$decoded/$name" << 'PY'
import sys, wave
from huggingface_hub import hf_hub_download
from piper import PiperVoice
model, sentences, out = sys.argv[1:4]
voice = PiperVoice.load(hf_hub_download("rhasspy/piper-voices", model + ".onnx"),
                        config_path=hf_hub_download("rhasspy/piper-voices", model + ".onnx.json"))
for i, line in enumerate(open(sentences).read().splitlines()):
    with wave.open(f"{out}/{i:03d}.wav", "wb") as w:
        voice.synthesize_wav(line, w)
PY
  make_talks "$group" neural "$decoded/$name" "$talks"
done
ls "$dir"/*-"${seconds}"s.wav
