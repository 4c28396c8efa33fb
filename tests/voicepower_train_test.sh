#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The learnt voice power's training script starts, steps and saves (a few small steps on a spoken
# sentence; never a real training run), its weights are the size the engine reads, and the golden
# frames can be written from them.
#   voicepower_train_test.sh
# Where PyTorch (Debian's python3-torch) is missing, says so in one line and passes.
set -u
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/tests/checks.sh"
python=/usr/bin/python3
"$python" -c "import torch" 2>/dev/null || { echo "skipped: PyTorch is not installed (scripts/setup.sh installs python3-torch)"; exit 0; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
espeak-ng -w "$work/voice.wav" "Take the room out of the voice. Every word sounds closer."
sox "$work/voice.wav" -r 48000 -b 24 "$work/dry.wav"
out=$("$python" "$root/tools/voicepower/train.py" --smoke --out "$work/w.weights" --record "$work/record.md" "$work/dry.wav" 2>&1)
check "the training script steps and saves ($(tail -n 1 <<<"$out"))" grep -q "^saved .*: 22952 weights, 3 steps" <<<"$out"
check "its weights are the size the engine reads" [ "$(stat -c %s "$work/w.weights")" -eq "$(stat -c %s "$root/dsp/voicepower/voice-power.weights")" ]
check "a record of the run" grep -q "^| 3 |" "$work/record.md"
# The loss on the engine's weights, from the committed weights: it steps and saves too.
out=$("$python" "$root/tools/voicepower/train.py" --smoke --loss weight --init "$root/dsp/voicepower/voice-power.weights" \
  --out "$work/shaped.weights" "$work/dry.wav" 2>&1)
check "... with the loss on the engine's weights, from given weights ($(tail -n 1 <<<"$out"))" \
  grep -q "^saved .*: 22952 weights, 3 steps" <<<"$out"
"$python" "$root/tools/voicepower/train.py" --out "$work/w.weights" --golden "$work/golden.bin"
check "golden frames written from them" [ "$(stat -c %s "$work/golden.bin")" -eq "$(stat -c %s "$root/dsp/voicepower/golden.bin")" ]
finish
