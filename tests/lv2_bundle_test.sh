#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The LV2 bundle as lilv, the library most LV2 hosts build on, reads it (lv2info from lilv-utils):
# the plug-in under its URI, its ports, the latency port, bypass as the enabled designation, and the
# eight parameters with their names, ranges and defaults.
set -u
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
bundle=$(realpath "$1")
lv2_dir=$(dirname "$bundle")
uri=https://zarnet.audio/plugins/quelm

if ! command -v lv2info > /dev/null; then
  echo "lv2info is not installed (Debian package lilv-utils): run scripts/setup.sh"
  exit 1
fi
info=$(LV2_PATH="$lv2_dir" lv2info "$uri" 2>&1); status=$?
check "lv2info finds $uri (status $status)" [ $status -eq 0 ]
check "named ZA Quelm, by Zarnet Audio" grep -q -P '^\tName:\s+ZA Quelm$' <<<"$info"
check "the author" grep -q -P '^\tAuthor:\s+Zarnet Audio$' <<<"$info"
check "reports its latency on a port" grep -q -P '^\tHas latency:\s+yes, reported by port' <<<"$info"
check "hard real-time capable" grep -q 'lv2core#hardRTCapable' <<<"$info"
check "saves its state" grep -q 'ext/state#interface' <<<"$info"
check "an editor" grep -q 'ui#X11UI' <<<"$info"

# One line per port: everything lv2info says about it.
ports=$(awk '/^\tPort [0-9]+:/ { if (p) print p; p = ""; next } p != "" || /Type:/ { p = p " " $NF } END { print p }' <<<"$info")
count() { # the number of ports whose line has every word given (lilv lists types in any order)
  local lines=$ports word
  for word in "$@"; do lines=$(grep -F -- "$word" <<<"$lines"); done
  grep -c . <<<"$lines"
}
check "one audio input" [ "$(count 'lv2core#AudioPort' 'lv2core#InputPort')" -eq 1 ]
check "one audio output" [ "$(count 'lv2core#AudioPort' 'lv2core#OutputPort')" -eq 1 ]
check "a latency output port" [ "$(count 'lv2core#ControlPort' 'lv2core#OutputPort' ' latency ' 'lv2core#latency' 'reportsLatency')" -eq 1 ]
check "bypass as the enabled designation" [ "$(count 'lv2core#ControlPort' 'lv2core#InputPort' ' enabled ' 'lv2core#enabled')" -eq 1 ]

# The parameters, as dsp.ttl declares them: label, default, minimum, maximum.
ttl="$bundle/dsp.ttl"
params=$(awk '/a lv2:Parameter/ { p = 1; l = "" } p && /rdfs:label/ && l == "" { match($0, /"[^"]*"/); l = substr($0, RSTART + 1, RLENGTH - 2) }
              p && /lv2:default/ { d = $2 } p && /lv2:minimum/ { lo = $2 } p && /lv2:maximum/ { print l "|" d "|" lo "|" $2 + 0; p = 0 }' "$ttl")
expected="Focus|50|0|100
Room|0.7|0.2|3
Start|130|20|300
Output|0|-12|12
Listen|0|0|1
Input Gain|0|-24|24
Gain Match|0|0|1
Bypass|0|0|1"
check "eight parameters with their names, defaults and ranges" [ "$params" = "$expected" ]
[ "$params" = "$expected" ] || diff <(echo "$expected") <(echo "$params")

finish
