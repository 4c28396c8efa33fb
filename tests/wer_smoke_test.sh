#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The word-error measure (bench/wer.py) on one short clip with the smallest recogniser: the dry
# clip scored against itself has no errors, a heavily reverberant one has more than the dry, the
# recogniser's transcript of the dry clip is close to its text, and a missing model is a message
# and a status, not a traceback. Skips where the model hub cannot be reached.
#   bash tests/wer_smoke_test.sh BUILD VENV   (VENV from scripts/asr-venv.sh)
set -u
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/tests/checks.sh"
quality="$(realpath "$1")/bench/quelm_quality"
python="$(realpath "$2")/bin/python"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

text="The juice of lemons makes fine punch. Four hours of steady work faced us."
espeak-ng -v en-us -s 140 -w voice.wav "$text"
sox voice.wav -r 48000 clip.wav pad 0.2 0.5
"$quality" --engine predict --t60 3.0 --rooms exponential --write rooms clip.wav > quality.txt || { fail "quelm_quality --write"; finish; exit; }
echo "$text" > rooms/clip.txt
mkdir self && cp rooms/clip.dry.wav self/clip.dry.wav && cp rooms/clip.dry.wav self/clip.exp-0.0.reverb.wav
"$python" "$root/bench/wer.py" --jobs 1 --json figures.json rooms=rooms self=self > wer.txt 2> wer-err.txt; status=$?
if [ $status -eq 3 ]; then
  echo "skipped: the recogniser could not be had ($(tail -n 1 wer-err.txt))"
  exit 0
fi
cat wer.txt
check "wer.py ran (status $status)" [ $status -eq 0 ]
figure() { # set field: the figure over all rooms
  "$python" -c "import json, sys; rows = [r for r in json.load(open('figures.json')) if r['set'] == sys.argv[1] and r['t60'] == 'all']; print(rows[0].get(sys.argv[2], -1))" "$1" "$2"
}
check "the dry clip against itself: no word errors ($(figure self reverb) %)" awk -v w="$(figure self reverb)" 'BEGIN { exit !(w == 0) }'
check "T60 3 s: more word errors than the dry clip ($(figure rooms reverb) %)" awk -v w="$(figure rooms reverb)" 'BEGIN { exit !(w > 0) }'
check "the dry clip heard as its text (word errors $(figure rooms 'text dry') %)" awk -v w="$(figure rooms 'text dry')" 'BEGIN { exit !(w >= 0 && w <= 25) }'
check "the processed clip scored ($(figure rooms out) %)" awk -v w="$(figure rooms out)" 'BEGIN { exit !(w >= 0 && w <= 100) }'
"$python" "$root/bench/wer.py" --models no-such-owner/no-such-recogniser rooms=rooms > /dev/null 2> missing.txt; status=$?
check "a model that cannot be had: status 3 and one line ($(head -c 120 missing.txt))" \
  bash -c "[ $status -eq 3 ] && [ \$(wc -l < missing.txt) -eq 1 ] && grep -q 'cannot load the recogniser' missing.txt"
finish
