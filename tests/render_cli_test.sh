#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The renderer from the command line: alignment, formats, and refusal of bad input without
# leaving an output file behind.
set -u
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
render=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
refuses() { # description, expected text, args...
  local what=$1 text=$2; shift 2
  local out status
  out=$("$render" --quiet "$@" 2>&1); status=$?
  if [ $status -ne 0 ] && grep -q -- "$text" <<<"$out" && [ ! -e "$work/out.wav" ]; then
    echo "ok   refuses $what"; passes=$((passes + 1))
  else
    echo "FAIL refuses $what (status $status, said: $out)"; failures=$((failures + 1))
  fi
}
peak_of_difference() { sox -m -v 1 "$1" -v -1 "$2" -n stats 2>&1 | awk '/^Pk lev dB/ {print $4}'; }

sox -n -r 48000 -c 2 -b 32 -e floating-point "$work/in.wav" synth 1.3 pinknoise vol 0.3
sox -n -r 44100 -c 1 -b 16 "$work/in.flac" synth 0.7 sine 440 vol 0.5
sox -n -r 44100 -c 3 -b 16 "$work/three.wav" synth 0.2 sine 440

# Focus 0 passes the input through; with the latency removed it lines up sample for sample.
"$render" --quiet --focus 0 --block 100 "$work/in.wav" "$work/out.wav"
check "same length as the input" [ "$(soxi -s "$work/in.wav")" = "$(soxi -s "$work/out.wav")" ]
format_of() { for o in -r -c -b -e; do soxi $o "$1" 2>/dev/null; done; }
check "same rate, channels, depth and encoding" [ "$(format_of "$work/in.wav")" = "$(format_of "$work/out.wav")" ]
diff_db=$(peak_of_difference "$work/in.wav" "$work/out.wav")
check "aligned with the input (difference peak $diff_db dB)" awk -v d="$diff_db" 'BEGIN { exit !(d == "-inf" || d < -90) }'
rm -f "$work/out.wav"

# Bypass: the latency-compensated output is the input, bit for bit, whatever the gains say.
"$render" --quiet --bypass on --in-gain 12 --trim -6 --gain-match on "$work/in.wav" "$work/out.wav"
check "bypass gives the input bit for bit" cmp -s <(sox "$work/in.wav" -t f32 -) <(sox "$work/out.wav" -t f32 -)
rm -f "$work/out.wav"

# The gain stage: +6 dB in, -6 dB out is unity after the first block's ramp.
"$render" --quiet --focus 0 --in-gain 6 --trim -6 "$work/in.wav" "$work/out.wav"
diff_db=$(peak_of_difference "$work/in.wav" "$work/out.wav")
check "input and output gain cancel (difference peak $diff_db dB)" awk -v d="$diff_db" 'BEGIN { exit !(d < -80) }'
"$render" --quiet --focus 0 --trim -6 "$work/in.wav" "$work/quiet.wav"
level_in=$(sox "$work/in.wav" -n stats 2>&1 | awk '/^RMS lev dB/ {print $4}')
level_out=$(sox "$work/quiet.wav" -n stats 2>&1 | awk '/^RMS lev dB/ {print $4}')
check "--trim -6 lowers the level by 6 dB ($level_in -> $level_out)" awk -v a="$level_in" -v b="$level_out" 'BEGIN { d = a - b; exit !(d > 5.9 && d < 6.1) }'
rm -f "$work/out.wav" "$work/quiet.wav"

"$render" --quiet --focus 100 --room 1.2 "$work/in.flac" "$work/out.flac"
check "FLAC in, FLAC out" [ "$(soxi -t "$work/out.flac")" = "flac" ] 
check "FLAC keeps length" [ "$(soxi -s "$work/in.flac")" = "$(soxi -s "$work/out.flac")" ]

# The engine: classic is the default, the same bytes either way; predict renders something else,
# aligned, with the same length; the --help line names both as the editor shows them.
"$render" --quiet --focus 80 "$work/in.wav" "$work/default.wav"
"$render" --quiet --focus 80 --engine classic "$work/in.wav" "$work/classic.wav"
"$render" --quiet --focus 80 --engine=predict "$work/in.wav" "$work/predict.wav"
check "--engine classic is the default, byte for byte" cmp -s "$work/default.wav" "$work/classic.wav"
check "--engine predict renders otherwise, at the input's length" bash -c "! cmp -s '$work/default.wav' '$work/predict.wav' && [ \"\$(soxi -s '$work/in.wav')\" = \"\$(soxi -s '$work/predict.wav')\" ]"
"$render" --quiet --focus 0 --engine predict "$work/in.wav" "$work/out.wav"
diff_db=$(peak_of_difference "$work/in.wav" "$work/out.wav")
check "--engine predict at Focus 0 passes the input through, aligned ($diff_db dB)" awk -v d="$diff_db" 'BEGIN { exit !(d == "-inf" || d < -90) }'
check "--help lists the engines as classic|predict" bash -c "'$render' --help | grep -q -- '--engine classic|predict'"
rm -f "$work/out.wav" "$work/default.wav" "$work/classic.wav" "$work/predict.wav"
refuses "an unknown engine" "--engine takes classic or predict, not 'wpe'" --engine wpe "$work/in.wav" "$work/out.wav"

# The offline mode: the same bytes on every run whatever the block size, not the live engine's,
# aligned; every rate and channel count, and files that are silent, hold NaN or one sample, come
# out whole and finite.
refuses "--offline with the classic engine" "--offline goes with --engine predict" --offline "$work/in.wav" "$work/out.wav"
"$render" --quiet --focus 80 --engine predict "$work/in.wav" "$work/live.wav"
"$render" --quiet --focus 80 --engine predict --offline "$work/in.wav" "$work/offline.wav"
"$render" --quiet --focus 80 --engine predict --offline --block 333 "$work/in.wav" "$work/again.wav"
check "--offline gives the same bytes on every run, whatever the block size" cmp -s "$work/offline.wav" "$work/again.wav"
check "--offline renders otherwise than the live engine" bash -c "! cmp -s '$work/live.wav' '$work/offline.wav'"
# The learnt voice power: with the prediction engine, live or offline; it renders otherwise
# than the power heard, and it is the default to the byte, as in a new plug-in.
refuses "--voice-power learnt with the classic engine" "--voice-power learnt goes with --engine predict" \
  --voice-power learnt "$work/in.wav" "$work/out.wav"
refuses "an unknown voice power" "--voice-power takes observed or learnt, not 'true'" \
  --engine predict --voice-power true "$work/in.wav" "$work/out.wav"
"$render" --quiet --focus 80 --engine predict --voice-power observed "$work/in.wav" "$work/observed.wav"
"$render" --quiet --focus 80 --engine predict --voice-power learnt "$work/in.wav" "$work/learnt.wav"
check "--voice-power learnt is the default, to the byte" cmp -s "$work/live.wav" "$work/learnt.wav"
check "--voice-power observed renders otherwise, at the input's length" \
  bash -c "! cmp -s '$work/live.wav' '$work/observed.wav' && [ \"\$(soxi -s '$work/in.wav')\" = \"\$(soxi -s '$work/observed.wav')\" ]"
check "--voice-power observed goes with the classic engine too (it changes nothing there)" \
  "$render" --quiet --voice-power observed "$work/in.wav" "$work/classic-observed.wav"
"$render" --quiet --focus 80 --engine predict --offline --voice-power observed "$work/in.wav" "$work/offline-heard.wav"
"$render" --quiet --focus 80 --engine predict --offline "$work/in.wav" "$work/offline-learnt.wav"
check "--offline --voice-power learnt learns otherwise, at the input's length" \
  bash -c "! cmp -s '$work/offline-heard.wav' '$work/offline-learnt.wav' && [ \"\$(soxi -s '$work/in.wav')\" = \"\$(soxi -s '$work/offline-learnt.wav')\" ]"
"$render" --quiet --focus 0 --engine predict --offline "$work/in.wav" "$work/out.wav"
diff_db=$(peak_of_difference "$work/in.wav" "$work/out.wav")
check "--offline at Focus 0 passes the input through, aligned ($diff_db dB)" awk -v d="$diff_db" 'BEGIN { exit !(d == "-inf" || d < -90) }'
nans() { # NaN in a float WAV's samples, read raw (sox would hide them)
  local data; data=$(grep -obUaP -m1 'data' "$1" | head -n1 | cut -d: -f1)
  od -An -tf4 -v -j $((data + 8)) "$1" | grep -o -i nan | wc -l
}
sox -n -r 48000 -c 2 -b 32 -e floating-point "$work/nan.wav" synth 0.5 pinknoise vol 0.3
data=$(grep -obUaP -m1 'data' "$work/nan.wav" | head -n1 | cut -d: -f1)
printf '\x00\x00\xc0\x7f%.0s' $(seq 500) | dd of="$work/nan.wav" bs=1 seek=$((data + 8 + 40000)) conv=notrunc status=none
sox -n -r 48000 -c 1 -b 16 "$work/one.wav" synth 1s sine 300
sox -D -n -r 48000 -c 2 -b 16 "$work/silence.wav" trim 0 1 # -D: no dither, digital silence
for rate in 44100 88200 96000 176400 192000; do
  for ch in 1 2; do
    sox -n -r $rate -c $ch -b 24 "$work/r$rate-$ch.wav" synth 0.6 pinknoise vol 0.3
  done
done
for f in nan one r44100-1 r44100-2 r88200-1 r88200-2 r96000-1 r96000-2 r176400-1 r176400-2 r192000-1 r192000-2 silence; do
  rm -f "$work/out-$f.wav"
  "$render" --quiet --focus 100 --engine predict --offline "$work/$f.wav" "$work/out-$f.wav"
  check "--offline renders $f.wav whole (status $?, $(soxi -s "$work/out-$f.wav" 2>/dev/null) of $(soxi -s "$work/$f.wav") frames)" \
    [ "$(soxi -s "$work/out-$f.wav" 2>/dev/null)" = "$(soxi -s "$work/$f.wav")" ]
done
check "--offline turns NaN samples into silence ($(nans "$work/nan.wav") in, $(nans "$work/out-nan.wav") out)" \
  [ "$(nans "$work/nan.wav")" -gt 0 -a "$(nans "$work/out-nan.wav")" -eq 0 ]
check "--offline keeps digital silence silent" [ "$(sox "$work/out-silence.wav" -n stats 2>&1 | awk '/^Pk lev dB/ {print $4}')" = "-inf" ]
mkfifo "$work/pipe.wav"
(cat "$work/in.wav" > "$work/pipe.wav" &) 2>/dev/null
out=$(timeout 20 "$render" --quiet --engine predict --offline "$work/pipe.wav" "$work/out-pipe.wav" 2>&1); status=$?
refused=no
[ $status -eq 2 -a ! -e "$work/out-pipe.wav" ] && grep -q "not a regular file" <<<"$out" && refused=yes
check "--offline refuses a pipe, which it cannot read twice (status $status: $out)" [ $refused = yes ]
cat "$work/pipe.wav" > /dev/null 2>&1 & # let the writer go
# Its memory does not grow with the file: a minute peaks within a few MB of fifteen seconds, by
# when the linked filters' three-second segments fill what it holds (measured, stereo linked:
# 115.5 and 115.6 MB, and ten minutes 115.5 MB; 116.5 MB before the segments grew and the joint
# factors were shared).
peak_kb() { python3 -c 'import resource, subprocess, sys; subprocess.run(sys.argv[1:]); print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)' \
  "$render" --quiet --focus 100 --engine predict --offline "$1" "$work/out.wav"; }
sox -n -r 48000 -c 2 -b 16 "$work/short.wav" synth 15 pinknoise vol 0.3
sox -n -r 48000 -c 2 -b 16 "$work/minute.wav" synth 60 pinknoise vol 0.3
short_kb=$(peak_kb "$work/short.wav") long_kb=$(peak_kb "$work/minute.wav")
check "--offline memory is bounded (15 s: $short_kb kB, 60 s: $long_kb kB)" [ "$long_kb" -le $((short_kb + 4096)) ]
rm -f "$work"/{live,offline,again,out,nan,one,silence}.wav "$work"/r*-?.wav "$work"/out-*.wav "$work"/{short,minute}.wav

refuses "a missing file" "no such file" "$work/none.wav" "$work/out.wav"
printf 'not audio at all' > "$work/junk.wav"
refuses "an unreadable file" "cannot read" "$work/junk.wav" "$work/out.wav"
refuses "three channels" "3 channels" "$work/three.wav" "$work/out.wav"
refuses "Focus above its range" "Focus must lie between 0 and 100" --focus 101 "$work/in.wav" "$work/out.wav"
refuses "Room below its range" "Room must lie between" --room 0.1 "$work/in.wav" "$work/out.wav"
refuses "a word for a number" "takes a number" --start soon "$work/in.wav" "$work/out.wav"
refuses "a bad switch" "takes on or off" --listen maybe "$work/in.wav" "$work/out.wav"
refuses "a bad block size" "--block must be" --block 0 "$work/in.wav" "$work/out.wav"
refuses "an unknown option" "unknown option" --depth 3 "$work/in.wav" "$work/out.wav"
refuses "another format's extension" "the output must be a" "$work/in.wav" "$work/out.flac"
check "--help documents the options" bash -c "'$render' --help | grep -q -- '--gain-match'"

# Batch mode: every input into one folder under its own name, each output the same as a render
# of that file alone; failures reported while the others finish; nothing overwritten unasked.
mkdir -p "$work/batch" "$work/other" "$work/single"
sox -n -r 44100 -c 2 -b 24 "$work/b.aiff" synth 0.9 pinknoise vol 0.2
"$render" --quiet --focus 70 "$work/in.wav" "$work/single/in.wav"
"$render" --quiet --focus 70 "$work/in.flac" "$work/single/in.flac"
"$render" --quiet --focus 70 "$work/b.aiff" "$work/single/b.aiff"
out=$("$render" --quiet --focus 70 --jobs 2 --out-dir "$work/batch" "$work/in.wav" "$work/in.flac" "$work/b.aiff" 2>&1)
check "a batch of three succeeds ($out)" [ $? -eq 0 ]
for f in in.wav in.flac b.aiff; do
  check "batch output $f is the same as rendering it alone" cmp -s "$work/batch/$f" "$work/single/$f"
done
out=$("$render" --quiet --out-dir "$work/batch" "$work/in.wav" 2>&1)
check "an existing output is not overwritten without --force ($out)" [ $? -eq 1 ]
out=$("$render" --quiet --force --focus 0 --out-dir "$work/batch" "$work/in.wav" 2>&1)
status=$?
check "--force replaces it ($out)" [ $status -eq 0 ]
check "with the new render" bash -c "! cmp -s '$work/batch/in.wav' '$work/single/in.wav'"
cp "$work/in.wav" "$work/other/in.wav"
mkdir -p "$work/clash"
out=$("$render" --quiet --out-dir "$work/clash" "$work/b.aiff" "$work/in.wav" "$work/other/in.wav" 2>&1)
status=$?
check "two inputs with one output name are refused ($out)" [ $status -eq 1 ]
check "before anything starts" [ -z "$(ls "$work/clash")" ]
check "and the refusal names the clash" grep -q "would both be written" <<<"$out"
rm -rf "$work/batch"/*
out=$("$render" --out-dir "$work/batch" "$work/junk.wav" "$work/in.wav" "$work/three.wav" 2>&1)
status=$?
check "a batch with bad files exits 2 ($status)" [ $status -eq 2 ]
check "each failure is reported with its reason" [ "$(grep -c 'failed:' <<<"$out")" -eq 2 ]
check "the summary counts them" grep -q "1 rendered, 2 failed" <<<"$out"
check "the good file is rendered and nothing else is left" [ "$(ls "$work/batch")" = "in.wav" ]
out=$("$render" --out-dir "$work/made" "$work/in.wav" 2>&1)
check "a missing output folder is made ($out)" [ -f "$work/made/in.wav" ]
out=$("$render" --out-dir "$work/no/such" "$work/in.wav" 2>&1)
status=$?
check "a missing parent is refused with status 2 ($status, $out)" [ $status -eq 2 ]
check "and names the missing folder" grep -q "no such folder: .*/no$" <<<"$out"
check "and makes nothing" [ ! -e "$work/no" ]
out=$("$render" --force --room auto --out-dir "$work/batch" "$work/in.wav" 2>&1)
check "--room auto says what it used for each file ($out)" grep -q -E "in.wav: (Room [0-9.]+ s, estimated|too little decaying sound)" <<<"$out"

finish
