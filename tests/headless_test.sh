#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The programs that open no window carry none: quelm-room, the room-accuracy tool, the engine
# tests, the renderer and the Python module link none of the framework's window code (the
# renderer and the module play the plug-in's chain without its audio processor) and none of the
# product's window, load no window-system library, and run with no display at all.
#   headless_test.sh BUILD_DIR
set -uo pipefail
build=$1
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

symbols() { nm -C "$1" 2>/dev/null; }
module=$(ls "$build"/python/quelm/_quelm*.so 2>/dev/null | head -n 1)

for binary in "$build/tools/quelm-room" "$build/bench/quelm_room_accuracy" "$build/tests/dsp/quelm_dsp_tests" \
              "$build/tools/quelm-render" $module "$build/tests/fuzz/RenderInputFuzzer"; do
  [ -f "$binary" ] || continue
  name=$(basename "$binary")
  check "$name links no framework window code nor audio processor" \
    test "$(symbols "$binary" | grep -c -E 'juce::(Component|XWindowSystem|Desktop|Graphics|LookAndFeel|AudioProcessor)::')" -eq 0
  check "$name links none of the product's window" \
    test "$(symbols "$binary" | grep -c -E 'LumAudioProcessor|family::(ScalingEditor|IoStrip|LevelMeter|FamilyLookAndFeel)')" -eq 0
  check "$name loads no window-system or font library" \
    test "$(ldd "$binary" 2>/dev/null | grep -c -E 'libX|libxcb|freetype|fontconfig|libpng|libjpeg|libGL')" -eq 0
done

# No display: the X variables unset, and a display named that cannot exist.
sox -n -r 48000 -c 2 -b 24 "$work/in.wav" synth 1 pinknoise vol 0.3
headless() { env -u DISPLAY -u XAUTHORITY -u WAYLAND_DISPLAY "$@"; }
check "quelm-render renders with no display" \
  headless "$build/tools/quelm-render" --quiet --engine predict --offline "$work/in.wav" "$work/out.wav"
check "its output is the input's length" \
  test "$(soxi -s "$work/out.wav")" -eq "$(soxi -s "$work/in.wav")"
sox -n -r 48000 -c 1 "$work/bursts.wav" synth 0.25 pinknoise vol 0.5 pad 0 0.5 repeat 5
check "quelm-room makes a room with no display" headless "$build/tools/quelm-room" --t60 0.8 "$work/bursts.wav" "$work/room.wav"
check "and hears it" headless "$build/tools/quelm-room" --estimate "$work/room.wav" > /dev/null
if [ -n "$module" ]; then
  check "the Python module processes with no display" headless env PYTHONPATH="$build/python" /usr/bin/python3 -c '
import numpy as np, quelm
x = np.random.default_rng(1).standard_normal((48000, 2)).astype(np.float32) * 0.1
y = quelm.dereverb(x, 48000, engine="predict")
assert y.shape == x.shape and np.isfinite(y).all()'
fi
finish
