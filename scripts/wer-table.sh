#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The word-error table of docs/engines.md: the given dry material through quelm_quality's rooms
# (exponential and image-source, T60 0.3 to 1.2 s, Focus 100) for the classic engine and the
# prediction engine live, offline, with the learnt voice power, and two microphones apart and
# linked; then bench/wer.py with whisper-tiny, whisper-base and wav2vec2-base-960h.
#   bash scripts/wer-table.sh OUT DRY.wav ...   (OUT gets the signals, the transcripts and table.txt)
# QUELM_WER_MODELS overrides the recognisers (comma-separated), QUELM_WER_JOBS the processes.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=${1:?usage: bash scripts/wer-table.sh OUT DRY.wav ...}
shift
[ $# -gt 0 ] || { echo "wer-table.sh: no dry material given" >&2; exit 1; }
mkdir -p "$out"
out=$(realpath "$out")
quality="$root/build/bench/quelm_quality"
bash "$root/scripts/asr-venv.sh" "$root/build/asr-venv" | tail -n 1
began=$SECONDS
configs=(
  "classic|--engine classic"
  "predict|--engine predict --voice-power observed"
  "offline|--engine predict --offline --voice-power observed"
  "learnt|--engine predict --voice-power learnt"
  "two-mics|--engine predict --mics 2 --voice-power observed"
  "linked|--engine predict --mics 2 --link --voice-power observed"
)
sets=()
for entry in "${configs[@]}"; do
  label=${entry%%|*}
  # shellcheck disable=SC2086 # the options are words
  "$quality" ${entry#*|} --write "$out/$label" "$@" > "$out/$label.quality.txt" &
  sets+=("$label=$out/$label")
done
wait
echo "signals written in $((SECONDS - began)) s"
"$root/build/asr-venv/bin/python" "$root/bench/wer.py" --models "${QUELM_WER_MODELS:-openai/whisper-tiny,openai/whisper-base,facebook/wav2vec2-base-960h}" \
  --jobs "${QUELM_WER_JOBS:-4}" --cache "$out/transcripts.json" --json "$out/figures.json" "${sets[@]}" | tee "$out/table.txt"
echo "table in $((SECONDS - began)) s"
