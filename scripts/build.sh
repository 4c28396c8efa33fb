#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The main job: installs what is missing, builds the plug-in and the tools, and renders the demo
# (a dry voice, the same voice in a synthetic room, the room taken out, and what was taken out)
# into build/demo/.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build"
source "$root/scripts/configure.sh" "$build"
cmake --build "$build" --target ZAQuelm_VST3 ZAQuelm_LV2 ZAQuelmStereo_LV2 quelm-render quelm-room

demo="$build/demo"
mkdir -p "$demo"
if [ ! -f "$demo/dry.wav" ]; then
  espeak-ng -v en-us -s 150 -w "$demo/voice22k.wav" \
    "Take the room out of the voice. Every word sounds closer, leaner and easier to follow."
  sox "$demo/voice22k.wav" -r 44100 -b 24 "$demo/dry.wav" pad 0.2 1.0
  rm -f "$demo/voice22k.wav"
fi
"$build/tools/quelm-room" --t60 0.9 --drr 0.5 "$demo/dry.wav" "$demo/reverberant.wav"
"$build/tools/quelm-render" --focus 100 --room 0.9 "$demo/reverberant.wav" "$demo/processed.wav"
"$build/tools/quelm-render" --focus 100 --room 0.9 --listen on "$demo/reverberant.wav" "$demo/removed.wav"

echo
echo "plug-in: $build/plugin/ZAQuelm_artefacts/Release/VST3/ZA Quelm.vst3"
echo "         $build/plugin/ZAQuelm_artefacts/Release/LV2/ZA Quelm.lv2"
echo "         $build/plugin/ZAQuelmStereo_artefacts/Release/LV2/ZA Quelm Stereo.lv2"
echo "demo:    $demo/{dry,reverberant,processed,removed}.wav"
for f in dry reverberant processed removed; do
  printf '  %-12s rms %s dBFS\n' "$f" "$(sox "$demo/$f.wav" -n stats 2>&1 | awk '/RMS lev dB/ {print $4}')"
done
