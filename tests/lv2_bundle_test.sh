#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# An LV2 bundle as lilv, the library most LV2 hosts build on, reads it (lv2info from lilv-utils):
# the plug-in under its URI, its audio ports, the latency port, bypass as the enabled designation,
# and the nine parameters with their names, ranges, defaults, units, switches and the engine's
# two named values; and the bundle
# checked against the LV2 schemas Debian installs by LV2's own validator (lv2_validate).
# Usage: lv2_bundle_test.sh BUNDLE URI NAME CHANNELS
set -u
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
bundle=$(realpath "$1")
uri=$2 name=$3 channels=$4
lv2_dir=$(dirname "$bundle")

for tool in lv2info:lilv-utils lv2_validate:lv2-dev sord_validate:sordi; do
  if ! command -v "${tool%%:*}" > /dev/null; then
    echo "${tool%%:*} is not installed (Debian package ${tool##*:}): run scripts/setup.sh"
    exit 1
  fi
done
info=$(LV2_PATH="$lv2_dir" lv2info "$uri" 2>&1); status=$?
check "lv2info finds $uri (status $status)" [ $status -eq 0 ]
check "named $name, by Zarnet Audio" grep -q -P "^\tName:\s+\Q$name\E\$" <<<"$info"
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
check "$channels audio input(s)" [ "$(count 'lv2core#AudioPort' 'lv2core#InputPort')" -eq "$channels" ]
check "$channels audio output(s)" [ "$(count 'lv2core#AudioPort' 'lv2core#OutputPort')" -eq "$channels" ]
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
Bypass|0|0|1
Engine|0|0|1"
check "nine parameters with their names, defaults and ranges" [ "$params" = "$expected" ]
[ "$params" = "$expected" ] || diff <(echo "$expected") <(echo "$params")

# Hosts show a parameter whose range is a boolean as a switch, and one with a unit with it.
ranges=$(awk '/^plug:/ { id = $1 } /rdfs:range/ { r[id] = $2 } /units:unit/ { u[id] = $2 }
              END { for (id in r) print id, r[id], (id in u ? u[id] : "-") }' "$ttl" | sort)
expected="plug:amount atom:Float units:pc
plug:bypass atom:Bool -
plug:engine atom:Float -
plug:gainMatch atom:Bool -
plug:inGain atom:Float units:db
plug:listen atom:Bool -
plug:room atom:Float units:s
plug:start atom:Float units:ms
plug:trim atom:Float units:db"
check "switches are booleans and every other parameter has its unit" [ "$ranges" = "$expected" ]
[ "$ranges" = "$expected" ] || diff <(echo "$expected") <(echo "$ranges")
check "no port properties on parameters, scale points only on the engine's" \
  [ "$(awk '/a lv2:Parameter/,/ \.$/' "$ttl" | grep -c -E 'portProperty')" -eq 0 \
    -a "$(awk '/^plug:/ { id = $1 } /scalePoint/ { print id }' "$ttl" | sort -u)" = "plug:engine" ]
engine=$(awk '/^plug:engine/,/ \.$/' "$ttl" | tr -d '\n\t')
check "the engine's values are named Classic (0) and Predict (1)" \
  grep -q -F 'rdfs:label "Classic" ;rdf:value 0 ;], [rdfs:label "Predict" ;rdf:value 1 ;]' <<<"$engine"

# LV2's validator takes file names split at spaces: it reads copies.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$bundle"/*.ttl "$work/"
report=$(cd "$work" && lv2_validate ./*.ttl 2>&1 | grep -v '^Skipping file')
check "lv2_validate: no errors, no warnings ($(tail -n 1 <<<"$report"))" \
  [ "$(grep -c -E '^(error|warning)' <<<"$report")" -eq 0 -a -n "$(grep -E '^Found 0 errors' <<<"$report")" ]
grep -E -A3 '^(error|warning)' <<<"$report" | head -n 40

finish
