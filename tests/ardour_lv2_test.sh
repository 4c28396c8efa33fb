#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Both LV2 plug-ins in Debian's Ardour 7, driven headless through its Lua interpreter
# (tests/ardour/session.lua): a session with a mono and a stereo track, three seconds of clicks
# recorded on each, seven values set through Ardour's own controls, saved, reopened in a new
# process, audio run. Checks: Ardour compensates the plug-ins' latency (a take bounced through
# them at Focus 0 has its clicks at the same samples); the plug-ins' own state holds the seven
# values after the reopen, and the takes bounced through them then are, sample for sample, what
# quelm-render makes of them with the same values, and Ardour's own controls read them too (the
# plug-ins' parameters are LV2 control ports); Focus automation written through Ardour's control
# plays back into the output; Ardour logs no warning about the plug-ins (it once logged "patch:Set
# for unknown property" for every parameter change the plug-ins announced as a message).
#   ardour_lv2_test.sh BUILD_DIR
# Where Ardour is missing or cannot start, says so in one line and passes (skipped).
set -u
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/tests/checks.sh"
build=$(cd "$1" && pwd)
command -v ardour7-lua >/dev/null || { echo "skipped: ardour7-lua is not installed (scripts/setup.sh ardour)"; exit 0; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" # Ardour's configuration and caches stay in here
export LV2_PATH="$build/plugin/ZAQuelm_artefacts/Release/LV2:$build/plugin/ZAQuelmStereo_artefacts/Release/LV2"
export QUELM_SESSION="$work/session"
mkdir -p "$HOME"

began=$SECONDS
run_phase() { # phase: Ardour's output, its controls' lines only
  QUELM_PHASE=$1 timeout 180 ardour7-lua "$root/tests/ardour/session.lua" > "$work/$1.log" 2>&1
  grep -i warning "$work/$1.log" | grep -viE "unknown property" | sort | uniq -c | sed "s/^/     $1: /" >&2
  grep -E '^(controls|automation) ' "$work/$1.log"
}
made=$(run_phase make)
if [ -z "$made" ]; then
  echo "skipped: Ardour did not start here ($(grep -v '^$' "$work/make.log" | tail -n 1))"
  exit 0
fi
want="amount=25 room=2 start=50 trim=3 listen=1 inGain=-6 gainMatch=1"
check "Ardour's controls take the seven values, mono and stereo" \
  [ "$made" = "controls mono $want
controls stereo $want" ]
reopened=$(run_phase reopen)
check "the session reopens in a new process" [ -n "$reopened" ]

# Ardour's warnings over both processes (the session made, saved, reopened; the exports, one with
# Focus on an automation lane): none may be about the plug-ins or what they send.
all_warnings=$(cat "$work/make.log" "$work/reopen.log" | grep -ci 'warning')
unknown=$(cat "$work/make.log" "$work/reopen.log" | grep -ci 'unknown property')
about=$(cat "$work/make.log" "$work/reopen.log" | grep -i 'warning' | grep -ciE 'patch|quelm|lv2|unknown property')
echo "     Ardour's warnings: $all_warnings in all, $unknown about unknown properties, $about about the plug-ins"
check "Ardour logs no warning about the plug-ins ($about; \"unknown property\": $unknown)" [ "$about" -eq 0 -a "$unknown" -eq 0 ]

# The plug-ins' own state after the reopen, as Ardour saved it in the snapshot: JUCE's base64 of
# the processor's state block (a header, then the parameters as XML).
state_values() { # snapshot file, track name: "id=value ..." for the seven values
  python3 - "$1" "$2" "$QUELM_SESSION" <<'PY'
import re, sys, xml.etree.ElementTree as ET
snapshot, track, session = sys.argv[1:4]
root = ET.parse(snapshot).getroot()
route = [r for r in root.iter('Route') if r.get('name') == track][0]
processor = [p for p in route.iter('Processor') if p.get('type') == 'lv2'][0]
state_dir = processor.find('lv2').get('state-dir')
ttl = open(f"{session}/plugins/{processor.get('id')}/{state_dir}/state.ttl").read()
text = re.search(r':StateString> "([^"]*)"', ttl).group(1)
size, chars = text.split('.', 1)
table = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
bits = 0
for i, c in enumerate(chars):
    bits |= table.index(c) << (6 * i)
block = (bits & ((1 << (8 * int(size))) - 1)).to_bytes(int(size), 'little')
length = int.from_bytes(block[4:8], 'little')
state = ET.fromstring(block[8:8 + length].rstrip(b'\0').decode())
values = {p.get('id'): float(p.get('value')) for p in state.iter('PARAM')}
print(' '.join(f"{k}={values[k]:g}" for k in ['amount', 'room', 'start', 'trim', 'listen', 'inGain', 'gainMatch']))
PY
}
for track in mono stereo; do
  restored=$(state_values "$QUELM_SESSION/reopened.ardour" "$track" 2>&1)
  check "$track: the plug-in's state after the reopen holds the seven values ($restored)" [ "$restored" = "$want" ]
done

# The takes and their bounces, as Ardour wrote them (a stereo file as two, "%L" and "%R").
audio=$(ls -d "$QUELM_SESSION"/interchange/*/audiofiles | head -n 1)
wav() { python3 "$root/tests/ardour/wav.py" "$@"; }
wav join "$work/take-mono.wav" "$audio/Take1_mono-1.wav"
wav join "$work/take-stereo.wav" "$audio/Take1_stereo-1%L.wav" "$audio/Take1_stereo-1%R.wav"
wav join "$work/focus0-mono.wav" "$audio/mono-focus0.wav"
wav join "$work/focus0-stereo.wav" "$audio/stereo-focus0%L.wav" "$audio/stereo-focus0%R.wav"
wav join "$work/restored-mono.wav" "$audio/mono-restored.wav"
wav join "$work/restored-stereo.wav" "$audio/stereo-restored%L.wav" "$audio/stereo-restored%R.wav"
for track in mono stereo; do
  clicks=$(wav clicks "$work/take-$track.wav")
  first=$(head -n 1 <<<"$clicks" | cut -d' ' -f1-3)
  check "$track: Ardour compensates the latency: the clicks come out at the samples they went in ($first ...)" \
    [ -n "$first" -a "$clicks" = "$(wav clicks "$work/focus0-$track.wav")" ]
  "$build/tools/quelm-render" --quiet --focus 25 --room 2 --start 50 --trim 3 --listen on --in-gain -6 \
    --gain-match on "$work/take-$track.wav" "$work/render-$track.wav"
  difference=$(wav diff "$work/render-$track.wav" "$work/restored-$track.wav" 2>&1 | cut -d' ' -f1)
  check "$track: after the reopen Ardour's output is quelm-render's with the seven values (largest difference $difference)" \
    python3 -c "import sys; sys.exit(not float('$difference') <= 1e-6)"
done
check "Ardour's own controls read the seven values after the reopen, mono and stereo" \
  [ "$(grep '^controls ' <<<"$reopened")" = "controls mono $want
controls stereo $want" ]

# Focus automation written through Ardour's control and played back: a ramp from 0 to 100 over
# the take's first third. Listen is on, so the output is what is taken out: nothing at Focus 0. In
# tenths of a second against quelm-render's at Focus 100, the output rises from far below it to it
# (from the second tenth: the first holds the end of what the plug-in heard before the bounce);
# past the ramp, once the engine has followed, it is quelm-render's at Focus 100 to -60 dB (one
# point of Focus less is -40 dB). A busy machine hands Ardour's last ramp values over late (once
# measured at -60 dB a quarter of a second past the ramp, where an idle one gives -120 dB; and once,
# at Room 2 s where the tail stage remembers longer, -54 dB a second past it), so the take (three
# seconds) is judged from a second and a half past it.
wav join "$work/automated-mono.wav" "$audio/mono-automated.wav"
wav join "$work/automated-stereo.wav" "$audio/stereo-automated%L.wav" "$audio/stereo-automated%R.wav"
for track in mono stereo; do
  ends=$(awk -v t=$track '$1 == "automation" && $2 == t { print $3 }' <<<"$reopened")
  "$build/tools/quelm-render" --quiet --focus 100 --room 2 --start 50 --trim 3 --listen on --in-gain -6 \
    --gain-match on "$work/take-$track.wav" "$work/render-$track-100.wav"
  levels=$(wav levels "$work/automated-$track.wav" "$work/render-$track-100.wav" 4800)
  rises=$(python3 - "$ends" $levels <<'PY'
import sys
ends, levels = int(sys.argv[1]), [float(v) for v in sys.argv[2:]]
ramp = levels[1:ends // 4800]
# From at least 10 dB below to within 1 dB, never falling by more than 1 dB on the way.
print(int(ramp[0] < -10 and ramp[-1] > -1 and all(b > a - 1 for a, b in zip(ramp, ramp[1:]))))
PY
)
  check "$track: a Focus ramp written through Ardour's control plays back into the output (dB against Focus 100, by tenths: $(cut -d' ' -f1-10 <<<"$levels") ...)" \
    [ "$rises" = 1 ]
  length=$(wav levels "$work/take-$track.wav" "$work/take-$track.wav" 1 | wc -w)
  after=$(wav diff "$work/automated-$track.wav" "$work/render-$track-100.wav" $((ends + 72000)) "$length")
  check "$track: past the ramp, quelm-render's output at Focus 100 (largest difference, largest sample: $after)" \
    python3 -c "import sys; d, m = map(float, '$after'.split()); sys.exit(not d <= 1e-3 * max(m, 1e-3))"
done
echo "     Ardour: $((SECONDS - began)) s"
finish
