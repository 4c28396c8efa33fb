#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The LV2 plug-ins in jalv's console (Debian's jalv), headless, on a JACK server of its own with the
# dummy backend: jalv lists the controls (ten, the stereo plug-in's eleven) with their defaults, a control set from its console
# changes the output as it should (Output -12 dB brings a 1 kHz tone 12 dB down), and a value given
# on its command line is listed. Mono and stereo.
#   jalv_lv2_test.sh BUILD_DIR
# Where jalv or JACK is missing, or the server cannot start, says so in one line and passes.
set -u
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/tests/checks.sh"
build=$(cd "$1" && pwd)
for tool in jalv jackd stdbuf jack_rec jack_simple_client jack_connect jack_wait; do
  command -v $tool >/dev/null || { echo "skipped: $tool is not installed (scripts/setup.sh installs jalv and jackd2)"; exit 0; }
done
work=$(mktemp -d)
export LV2_PATH="$build/plugin/ZAQuelm_artefacts/Release/LV2:$build/plugin/ZAQuelmStereo_artefacts/Release/LV2"
export JACK_DEFAULT_SERVER="quelm-test-$$" JACK_NO_AUDIO_RESERVATION=1
pids=()
cleanup() {
  # The clients before the server (a jalv whose server went first can wait for it for ever),
  # newest first, each given two seconds before it is killed outright.
  local i pid
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    pid=${pids[$i]}
    kill "$pid" 2>/dev/null || continue
    for _ in $(seq 20); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null
  done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 512 > "$work/jackd.log" 2>&1 &
pids+=($!)
if ! timeout 10 jack_wait -w > /dev/null 2>&1; then
  echo "skipped: the JACK server did not start here ($(tail -n 1 "$work/jackd.log"))"
  exit 0
fi
# A 1 kHz tone (JACK's example client), for the plug-ins' inputs.
jack_simple_client > "$work/tone.log" 2>&1 &
pids+=($!)

level() { # file: its RMS level in dB
  sox "$1" -n stats 2>&1 | awk '/^RMS lev dB/ { print $4 }'
}

run() { # name uri channels
  local name=$1 uri=$2 channels=$3 commands="$work/$1.commands"
  mkfifo "$commands"
  sleep 60 > "$commands" & # keeps the console's input open until the end
  pids+=($!)
  stdbuf -oL -eL jalv -n "$name" -c room=1.5 "$uri" < "$commands" > "$work/$name.log" 2>&1 &
  pids+=($!)
  local ports=""
  for _ in $(seq 50); do
    ports=$(jack_lsp 2>/dev/null | grep -c "^$name:audio_")
    [ "$ports" -eq $((2 * channels)) ] && break
    sleep 0.2
  done
  check "$name: jalv runs it with $channels audio input(s) and output(s)" [ "$ports" -eq $((2 * channels)) ]
  for c in $(seq "$channels"); do jack_connect "jack_simple_client:output$c" "$name:audio_in_$c"; done

  echo controls > "$commands"
  sleep 0.5
  local listed
  local count=10 expected="amount = 50.000000 room = 1.500000 start = 130.000000 trim = 0.000000 listen = 0.000000 inGain = 0.000000 gainMatch = 0.000000 bypass = 0.000000 engine = 0.000000 "
  [ "$channels" -eq 2 ] && { count=11; expected+="link = 1.000000 "; } # the stereo plug-in's Link, on
  expected+="voicePower = 1.000000 " # learnt
  listed=$(grep -a -E '^(> )?[a-zA-Z]+ = ' "$work/$name.log" | sed 's/^> //' | tail -n $count | tr '\n' ' ')
  check "$name: its console lists the $count controls, Room as given on the command line ($listed)" [ "$listed" = "$expected" ]

  # The tone through the plug-in at Focus 0 (an exact, delayed pass-through), then with Output
  # set to -12 dB from the console.
  echo "set amount 0" > "$commands"
  sleep 0.3
  timeout 10 jack_rec -f "$work/$name-0.wav" -d 1 "$name:audio_out_1" > /dev/null 2>&1
  echo "set trim -12" > "$commands"
  sleep 0.3
  timeout 10 jack_rec -f "$work/$name-12.wav" -d 1 "$name:audio_out_1" > /dev/null 2>&1
  local before after
  before=$(level "$work/$name-0.wav") after=$(level "$work/$name-12.wav")
  check "$name: Output set to -12 from the console takes the tone from $before dB to $after dB" \
    python3 -c "import sys; b, a = float('$before'), float('$after'); sys.exit(not (b > -40 and abs(b - a - 12) < 0.1))"
}

run quelm https://zarnet.audio/plugins/quelm 1
run quelm-stereo https://zarnet.audio/plugins/quelm-stereo 2
finish
