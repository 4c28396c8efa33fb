#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The renderer when things go wrong: stop signals part-way, a write that fails part-way, and
# damaged input files. Nothing may be left behind but finished outputs, and no input may make a
# render run away.
set -u
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
render=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
leftovers() { find "$work" -name '*.quelm-partial-*' | wc -l; }
frames() { soxi -s "$1" 2>/dev/null || echo none; }

# A render long enough to be stopped part-way (about three seconds here).
sox -n -r 48000 -c 2 -b 16 long.flac synth 600 sine 200 vol 0.3
sox -n -r 48000 -c 2 -b 16 short.flac synth 1 sine 300 vol 0.3

wait_for_partial() { # folder; true once a render's temporary file is there
  for _ in $(seq 200); do
    ls "$1"/*.quelm-partial-* >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  return 1
}

for pair in INT:130 TERM:143 HUP:129; do
  sig=${pair%%:*} expected=${pair##*:}
  rm -rf single && mkdir single
  "$render" --quiet long.flac single/out.flac 2> single.log &
  pid=$!
  wait_for_partial single || fail "SIG$sig: the render never started"
  kill -"$sig" $pid
  wait $pid
  status=$?
  check "SIG$sig ends the render with status $status (want $expected)" [ $status -eq "$expected" ]
  check "SIG$sig leaves no temporary file and no output" [ "$(leftovers)" -eq 0 -a ! -e single/out.flac ]
  check "SIG$sig says so in one line" grep -q "interrupted by SIG$sig" single.log
done

# A batch stopped after its first file: that output stays, the unfinished one goes.
rm -rf batch && mkdir batch
"$render" --quiet --jobs 1 --out-dir batch short.flac long.flac 2> batch.log &
pid=$!
for _ in $(seq 200); do [ -e batch/short.flac ] && break; sleep 0.05; done
wait_for_partial batch || fail "batch: the second render never started"
kill -TERM $pid
wait $pid
status=$?
check "batch: SIGTERM gives status $status (want 143)" [ $status -eq 143 ]
check "batch: the finished output stays whole" [ "$(frames batch/short.flac)" = "$(frames short.flac)" ]
check "batch: no temporary file and no unfinished output" [ "$(leftovers)" -eq 0 -a ! -e batch/long.flac ]
check "batch: the summary line counts what was kept" grep -q "1 unfinished render(s) removed, 1 finished output(s) kept" batch.log

# A write that fails part-way (a 200 kB file-size limit, as a full disk would): status 2, nothing left.
sox -n -r 48000 -c 2 -b 16 noise.wav synth 10 pinknoise vol 0.3
out=$( (ulimit -f 200; "$render" --quiet noise.wav limited.wav) 2>&1 )
status=$?
check "a failing write gives status 2 and says why ($out)" [ $status -eq 2 -a -n "$(grep 'write error' <<<"$out")" ]
check "a failing write leaves nothing" [ "$(leftovers)" -eq 0 -a ! -e limited.wav ]
out=$("$render" --quiet noise.wav no/such/folder/out.wav 2>&1)
status=$?
check "a missing output folder is refused and leaves nothing ($out)" [ $status -eq 2 -a "$(leftovers)" -eq 0 ]

#==================================================================================================
# Damaged files, made from clean ones. Each must be refused with status 2 and leave nothing, or be
# rendered to at most the frames it really holds, and never take long.
patch() { # file, byte offset, hex bytes (e.g. "ff ff 00 7f")
  local file=$1 offset=$2 bytes=""
  for b in $3; do bytes+="\\x$b"; done
  printf "$bytes" | dd of="$file" bs=1 seek="$offset" conv=notrunc status=none
}
offset_of() { grep -obUaP -m1 "$2" "$1" | head -n1 | cut -d: -f1; }

sox -n -r 44100 -c 2 -b 16 clean.wav synth 0.8 pinknoise vol 0.3
sox clean.wav clean.aiff
sox clean.wav clean.flac
sox clean.wav -C 3 clean.ogg
real_frames=$(frames clean.wav)
fmt=$(offset_of clean.wav 'fmt ')
data=$(offset_of clean.wav 'data')
comm=$(offset_of clean.aiff 'COMM')
ssnd=$(offset_of clean.aiff 'SSND')
wav_size=$(stat -c %s clean.wav)

make_damaged() { # name, source, then a command that damages "$name"
  local name=$1 source=$2; shift 2
  cp "$source" "$name" && "$@"
}
cut_to() { truncate -s "$2" "$1"; }

# name | source | damage | what must happen: "refuse" or "render"
cases=(
  "huge-data.wav|clean.wav|patch huge-data.wav $((data + 4)) '80 32 ff ff'|render"
  "cut-mid-data.wav|clean.wav|cut_to cut-mid-data.wav $((wav_size / 2 + 1))|render"
  "cut-in-header.wav|clean.wav|cut_to cut-in-header.wav 30|refuse"
  "absurd-rate.wav|clean.wav|patch absurd-rate.wav $((fmt + 12)) 'ff ff ff 7f'|refuse"
  "zero-rate.wav|clean.wav|patch zero-rate.wav $((fmt + 12)) '00 00 00 00'|refuse"
  "zero-align.wav|clean.wav|patch zero-align.wav $((fmt + 20)) '00 00'|refuse"
  "absurd-align.wav|clean.wav|patch absurd-align.wav $((fmt + 20)) 'ff 7f'|refuse"
  "12-bit.wav|clean.wav|patch 12-bit.wav $((fmt + 22)) '0c 00'|refuse"
  "five-channels.wav|clean.wav|patch five-channels.wav $((fmt + 10)) '05 00'|refuse"
  "huge-ssnd.aiff|clean.aiff|patch huge-ssnd.aiff $((ssnd + 4)) '7f ff ff f0'|render"
  "huge-frames.aiff|clean.aiff|patch huge-frames.aiff $((comm + 10)) '0f ff ff ff'|render"
  "cut-mid-data.aiff|clean.aiff|cut_to cut-mid-data.aiff 90000|render"
  "huge-total.flac|clean.flac|patch huge-total.flac 21 '$(printf '%02x' $(( $(od -An -tu1 -j21 -N1 clean.flac) | 15 ))) ff ff ff ff'|render"
  "zero-rate.flac|clean.flac|patch zero-rate.flac 18 '00 00'|refuse"
  "cut-short.flac|clean.flac|cut_to cut-short.flac 60000|either"
  "garbled-frames.flac|clean.flac|patch garbled-frames.flac 20000 '$(printf 'de ad be ef %.0s' $(seq 64))'|either"
  "cut-short.ogg|clean.ogg|cut_to cut-short.ogg 9000|either"
  "garbled-pages.ogg|clean.ogg|patch garbled-pages.ogg 6000 '$(printf 'de ad be ef %.0s' $(seq 64))'|either"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name source damage want <<<"$row"
  ext=${name##*.}
  eval "make_damaged '$name' '$source' $damage" || { fail "$name: could not be made"; continue; }
  for mode in live offline; do
  rm -f "out.$ext"
  args=(--quiet)
  [ $mode = offline ] && args+=(--engine predict --offline) # reads the file twice
  start=$(date +%s%N)
  out=$(timeout 20 "$render" "${args[@]}" "$name" "out.$ext" 2>&1)
  status=$?
  ms=$(( ($(date +%s%N) - start) / 1000000 ))
  got=$(frames "out.$ext")
  if [ $status -eq 124 ]; then
    fail "$name ($mode): still running after 20 s"
  elif [ $status -eq 2 ] && [ "$want" != render ]; then
    check "$name ($mode): refused in $ms ms, nothing left ($out)" [ ! -e "out.$ext" -a "$(leftovers)" -eq 0 ]
  elif [ $status -eq 0 ] && [ "$want" != refuse ]; then
    check "$name ($mode): rendered $got frames of at most $real_frames in $ms ms" [ "$got" != none ] && [ "$got" -le "$real_frames" ]
  else
    fail "$name ($mode): status $status, want $want ($out)"
  fi
  done
done
out=$("$render" --quiet huge-data.wav out.wav 2>&1)
check "a data chunk longer than the file is cut with a warning ($out)" grep -q 'claims .* frames but the file holds' <<<"$out"

finish
