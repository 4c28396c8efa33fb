#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# An LV2 bundle as lilv, the library most LV2 hosts build on, reads it (lv2info from lilv-utils):
# the plug-in under its URI, its audio ports, the latency port, the host's bypass as the enabled
# designation, and the parameters (ten, eleven with the stereo Link) as input control ports with their names, ranges, defaults,
# units, switches and the engine's and the voice power's two named values each; and the bundle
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

# The parameters as input control ports, as lilv reads them: symbol, name, default, range and
# the properties that make a switch or a list of names.
controls=$(awk '
  function flush() { if (sym != "" && sym != "enabled" && sym != "freeWheeling" && input && control)
                       print sym "|" name "|" d + 0 "|" lo + 0 "|" hi + 0 "|" props }
  /^\tPort [0-9]+:/ { flush(); sym = name = props = ""; input = control = 0; inprops = 0; next }
  /lv2core#InputPort/ { input = 1 } /lv2core#ControlPort/ { control = 1 }
  /Symbol:/ { sym = $2; inprops = 0 } /Name:/ { $1 = ""; name = substr($0, 2); inprops = 0 }
  /Minimum:/ { lo = $2 } /Maximum:/ { hi = $2 } /Default:/ { d = $2 }
  /Properties:/ { inprops = 1 }
  inprops && /lv2core#(toggled|enumeration)/ { match($0, /#[a-z]+/); props = props substr($0, RSTART + 1, RLENGTH - 1) " " }
  END { flush() }' <<<"$info")
expected="amount|Focus|50|0|100|
room|Room|0.7|0.2|3|
start|Start|130|20|300|
trim|Output|0|-12|12|
listen|Listen|0|0|1|toggled 
inGain|Input Gain|0|-24|24|
gainMatch|Gain Match|0|0|1|toggled 
bypass|Bypass|0|0|1|toggled 
engine|Engine|0|0|1|enumeration "
# The stereo plug-in's channels can be linked: Link follows, on by default.
[ "$channels" -eq 2 ] && expected+=$'\nlink|Link|1|0|1|toggled '
expected+=$'\nvoicePower|Voice Power|1|0|1|enumeration '
check "$((channels == 2 ? 11 : 10)) control ports with their names, defaults, ranges, switches and the engine's list" [ "$controls" = "$expected" ]
[ "$controls" = "$expected" ] || diff <(echo "$expected") <(echo "$controls")
# Each port's scale points, in value order (lilv lists a port's points in no set order).
points=$(grep -A2 'Scale Points:' <<<"$info" | tr -d '\t' | grep -v -e '^--$' | paste -d'|' - - - \
  | while IFS='|' read -r _ first second; do printf '%s\n%s\n' "$first" "$second" | sort | paste -sd' '; done | paste -sd'|')
check "the engine's values are named Classic (0) and Predict (1), the voice power's Observed (0) and Learnt (1)" \
  [ "$points" = '0 = "Classic" 1 = "Predict"|0 = "Observed" 1 = "Learnt"' ]

# Units, as dsp.ttl gives them to the ports (lv2info does not list them).
ttl="$bundle/dsp.ttl"
units=$(awk '/lv2:symbol/ { match($0, /"[^"]*"/); sym = substr($0, RSTART + 1, RLENGTH - 2) }
             /units:unit/ && sym != "" { print sym, $2 }' "$ttl" | sort)
expected="amount units:pc
inGain units:db
latency units:frame
room units:s
start units:ms
trim units:db"
check "every control with a unit names it" [ "$units" = "$expected" ]
[ "$units" = "$expected" ] || diff <(echo "$expected") <(echo "$units")
check "no patch parameters beside the ports (hosts would show both)" [ "$(grep -c -E 'lv2:Parameter|patch:(writable|readable)' "$ttl")" -eq 0 ]

# LV2's validator takes file names split at spaces: it reads copies.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$bundle"/*.ttl "$work/"
report=$(cd "$work" && lv2_validate ./*.ttl 2>&1 | grep -v '^Skipping file')
check "lv2_validate: no errors, no warnings ($(tail -n 1 <<<"$report"))" \
  [ "$(grep -c -E '^(error|warning)' <<<"$report")" -eq 0 -a -n "$(grep -E '^Found 0 errors' <<<"$report")" ]
grep -E -A3 '^(error|warning)' <<<"$report" | head -n 40

finish
