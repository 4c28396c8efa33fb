#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The renderer's work on lists for many machines: inputs from a list with their folders kept,
# shards that hold every input once, a report of whole JSON lines, and the check of a run.
# KEEP=1 keeps the work folder for a look afterwards.
set -u
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
render=$1
work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
[ -n "${KEEP:-}" ] && echo "work: $work"
cd "$work"

# Eleven short files in three folders; two share a name in different folders; one is not audio.
mkdir -p set/a set/b "set/c d"
sox -n -r 48000 -c 1 -b 16 seed.wav synth 0.3 pinknoise vol 0.3
for i in 1 2 3 4; do cp seed.wav "set/a/take$i.wav"; sox seed.wav "set/b/take$i.wav" vol 0.$i; done
sox -n -r 44100 -c 2 -b 24 "set/c d/two channels.flac" synth 0.4 sine 300 vol 0.5
echo "not audio" > "set/c d/notes.wav"
sox seed.wav "set/take.wav" reverse
(cd set && find . -type f | sed 's|^\./||' | sort) > list.tmp && mv list.tmp set/list.txt
count=$(wc -l < set/list.txt)
json() { python3 -c "import json, sys; [print(eval(sys.argv[1], {}, json.loads(l))) for l in open(sys.argv[2])]" "$@"; }

# A whole list: outputs keep the inputs' folders; the file that is not audio is refused, the rest
# rendered; the same bytes as a single render of that file.
"$render" --quiet --focus 80 --out-dir out --inputs set/list.txt --report report.jsonl 2> run.log
status=$?
check "a list with one bad file: status $status (want 2)" [ $status -eq 2 ]
check "outputs keep the folders; same names in two folders both rendered" \
  [ -f out/a/take1.wav -a -f out/b/take1.wav -a -f "out/c d/two channels.flac" -a -f out/take.wav ]
"$render" --quiet --focus 80 set/b/take3.wav single.wav
check "a listed file renders to the bytes of a single render" cmp -s single.wav out/b/take3.wav
check "the report has one line per input" [ "$(wc -l < report.jsonl)" -eq "$count" ]
check "every line is whole JSON with every field" python3 -c "
import json, sys
keys = {'input', 'output', 'status', 'reason', 'audio_seconds', 'seconds_taken', 'room', 'room_estimated', 'room_trusted', 'true_peak_dbtp', 'shard'}
lines = [json.loads(l) for l in open('report.jsonl')]
sys.exit(not all(set(l) == keys for l in lines))"
check "the bad file is refused with its reason, the rest rendered" [ \
  "$(json "status + ' ' + input.split('/')[-1]" report.jsonl | grep -v '^rendered' )" = "refused notes.wav" ]
check "rendered lines give audio seconds, the Room used and the true peak" python3 -c "
import json, sys
l = [json.loads(l) for l in open('report.jsonl') if 'two channels' in l][0]
sys.exit(not (abs(l['audio_seconds'] - 0.4) < 1e-3 and l['room'] == 0.7 and not l['room_estimated'] and -12 < l['true_peak_dbtp'] < 0))"

# Run again: the outputs that exist are skipped, nothing is rendered twice.
"$render" --quiet --focus 80 --out-dir out --inputs set/list.txt --report again.jsonl 2> again.log
check "a second run skips every existing output" [ "$(json status again.jsonl | sort | uniq -c | tr -s ' ')" = " 1 refused
 $((count - 1)) skipped" ]

# Shards: for several N, the N parts together hold every input exactly once.
for n in 1 3 7 13; do
  rm -rf sh && mkdir sh
  for ((k = 0; k < n; k++)); do
    "$render" --quiet --focus 0 --out-dir sh/out --inputs set/list.txt --shard "$k/$n" --report "sh/r$k.jsonl" 2>/dev/null
  done
  seen=$(cat sh/r*.jsonl | json input /dev/stdin | sort)
  check "$n shards hold every input exactly once" [ "$seen" = "$(sed "s|^|$work/set/|" set/list.txt | sort)" ]
done
"$render" --quiet --focus 0 --out-dir sh/one --inputs set/list.txt --shard 2/13 --report sh/again.jsonl 2>/dev/null
check "a shard is the same inputs each time" cmp -s <(json input sh/again.jsonl | sort) <(json input sh/r2.jsonl | sort)

# Relative paths from --base; a list on standard input; absolute paths inside the base.
mkdir lists && (cd set && find "$PWD/a" -name '*.wav' | sort) > lists/abs.txt
sed -n 's|^a/|a/|p' set/list.txt | "$render" --quiet --focus 80 --out-dir fromstdin --inputs - --base set 2>/dev/null
check "a list on standard input with --base" cmp -s fromstdin/a/take2.wav out/a/take2.wav
"$render" --quiet --focus 80 --out-dir absolute --inputs lists/abs.txt --base set 2>/dev/null
check "absolute paths inside --base keep their folders" cmp -s absolute/a/take4.wav out/a/take4.wav
# A folder named '~' inside the base: its outputs stay inside the output folder (they once went to
# the home folder).
mkdir -p tilde/takes/~ tilde/home && cp seed.wav tilde/takes/~/x.wav && printf './~/x.wav\n' > tilde/takes/list.txt
HOME=$work/tilde/home "$render" --quiet --focus 0 --out-dir tilde/out --inputs tilde/takes/list.txt 2>/dev/null
check "an input in a folder named '~' renders inside the output folder, nothing in the home folder" \
  [ -f "tilde/out/~/x.wav" -a -z "$(ls -A tilde/home)" ]

# The check: everything accounted for; then a missing output, a lost task, a stray partial file.
"$render" --check --out-dir out --inputs set/list.txt report.jsonl again.jsonl > check.txt
status=$?
check "check after a run with one refusal: status $status (want 2) and names it" \
  [ $status -eq 2 -a -n "$(grep -F "failed: $work/set/c d/notes.wav (refused:" check.txt)" ]
check "check gives the throughput" grep -q "audio hours per core-hour" check.txt
grep -v 'take2' report.jsonl > partial-report.jsonl
rm out/a/take2.wav out/b/take2.wav
touch out/a/take9.wav.quelm-partial-1-0
"$render" --check --out-dir out --inputs set/list.txt partial-report.jsonl --missing missing.txt > check.txt
status=$?
check "check with inputs unaccounted for and a partial file: status $status (want 3)" \
  [ $status -eq 3 -a "$(grep -c '^not accounted for' check.txt)" -eq 2 -a -n "$(grep 'partial file left' check.txt)" ]
check "check writes the inputs without an output as a list" [ "$(sort missing.txt | tr '\n' ' ')" = "$work/set/a/take2.wav $work/set/b/take2.wav $work/set/c d/notes.wav " ]
rm out/a/take9.wav.quelm-partial-1-0
"$render" --quiet --focus 80 --out-dir out --inputs missing.txt --base set --report rerun.jsonl 2>/dev/null
"$render" --check --out-dir out --inputs set/list.txt partial-report.jsonl rerun.jsonl > check.txt
status=$?
check "after a run of the missing list only the refusal is left: status $status (want 2)" \
  [ $status -eq 2 -a -n "$(grep "with their output, 1 failed or refused, 0 not accounted for$" check.txt)" ]
cat report.jsonl report.jsonl > twice.jsonl
# Damaged lines, of bytes that are not text (reading it crashed the check) or with a number longer
# than any of ours (the framework's reader overflowed on it), are broken, like a cut one.
printf '{"input": "/elsewhere.wav", "status": "rendered"}\n{"input": "\xcd\xcd\xcc\xcd"}\n' >> twice.jsonl
printf '{"input": "%s/set/a/take1.wav", "status": "rendered", "audio_seconds": 55555555555555555555, "seconds_taken": 1e5555555555}\n' "$work" >> twice.jsonl
# Seconds that are no numbers (text, which the framework's reader took as NaN) count none.
printf '{"input": "%s/set/a/take1.wav", "status": "rendered", "audio_seconds": "nan", "seconds_taken": "-inf"}\n' "$work" >> twice.jsonl
printf '{"input": "%s/set/a/ta' "$work" >> twice.jsonl
"$render" --check --out-dir out --inputs set/list.txt twice.jsonl > check.txt
status=$?
check "check finds inputs rendered twice, strangers and broken lines: status $status (want 3)" \
  [ $status -eq 3 -a -n "$(grep "amiss: $((count - 1)) rendered more than once, 0 outputs gone, 1 report lines for inputs not in the list, 3 broken" check.txt)" ]
check "seconds in a report that are no numbers count none" [ -n "$(grep '^throughput: ' check.txt)" -a -z "$(grep -i 'nan\|inf' check.txt)" ]

# Lists and shards it refuses, each with its reason and status; nothing written.
refuses() { # description, status, text, args...
  local what=$1 want=$2 text=$3; shift 3
  local out status
  out=$("$render" --quiet "$@" 2>&1); status=$?
  check "refuses $what (status $status, said: $out)" [ $status -eq "$want" -a -n "$(grep -F -- "$text" <<<"$out")" -a ! -e nothing ]
}
printf 'a/take1.wav\n../seed.wav\n' > set/outside.txt
printf 'a/take1.wav\n./a/take1.wav\n' > set/twice.txt
printf '\n\n' > set/empty.txt
printf 'a/take1.wav\nb/take1.wav\0junk\nb/take2.wav\n' > set/nul.txt
printf 'a/take1.wav\nb/caf\xe9.wav\n' > set/latin1.txt
printf 'a/take1.wav\nday1\xff\xff\xff/x.wav\n' > set/bad-bytes.txt
refuses "an unreadable list" 2 "cannot read the list" --out-dir nothing --inputs no-such-list.txt
refuses "a folder as the list" 2 "it is a folder" --out-dir nothing --inputs set
refuses "an input outside the base" 1 "line 2 of the list: $work/seed.wav is not inside $work/set" --out-dir nothing --inputs set/outside.txt
refuses "an input listed twice" 1 "is listed already, on line 1" --out-dir nothing --inputs set/twice.txt
refuses "an empty list" 1 "the list holds no inputs" --out-dir nothing --inputs set/empty.txt
refuses "a list with a NUL byte (which would end it early)" 1 "line 2 of the list: holds a NUL character" --out-dir nothing --inputs set/nul.txt
# A name in Latin-1 names no file the renderer can open; bytes that are no text at all made a path
# whose parent was itself (the renderer crashed).
refuses "a list with a Latin-1 name" 1 "line 2 of the list: is not UTF-8 text" --out-dir nothing --inputs set/latin1.txt
printf 'a/take1.wav\n~no-such-user-%s/x.wav\n' "$(printf 'x%.0s' {1..60})" > set/tilde.txt
refuses "a '~' for a user this machine does not have (it crashed)" 1 "line 2 of the list: ~no-such-user-" --out-dir nothing --inputs set/tilde.txt
refuses "a list with bytes that are no text" 1 "line 2 of the list: is not UTF-8 text" --out-dir nothing --inputs set/bad-bytes.txt
# The same for arguments, which the framework's strings would read past their end.
refuses "an argument that is not UTF-8" 1 "argument 7 is not UTF-8 text" --out-dir nothing --inputs set/list.txt --shard $'0/1\xe0!\xf2\xf2'
for shard in 3/3 -1/2 1 a/b 0/0 1/2/3 ""; do
  refuses "the shard '$shard'" 1 "--shard takes K/N" --out-dir nothing --inputs set/list.txt --shard "$shard"
done
refuses "a list and arguments together" 1 "either in a list or as arguments" --out-dir nothing --inputs set/list.txt seed.wav
refuses "--inputs without --out-dir" 1 "--inputs goes with --out-dir" --inputs set/list.txt
refuses "a missing --base" 2 "no such folder" --out-dir nothing --inputs set/list.txt --base no-such-folder
refuses "an unwritable report" 2 "cannot write the report" --out-dir nothing --inputs set/list.txt --report /proc/nope/r.jsonl
"$render" --quiet --out-dir empty-shard --inputs set/list.txt --shard 12/13 --report empty.jsonl 2>/dev/null
status=$?
check "an empty shard is no error ($status) and adds no line" [ $status -eq 0 -a ! -s empty.jsonl ]

# A full disk (a file-size limit): every file fails with the reason, status 2, whole lines only.
sox -n -r 48000 -c 2 -b 16 long.wav synth 6 pinknoise vol 0.3
printf 'long.wav\nseed.wav\n' > big.txt
out=$( (ulimit -f 400; "$render" --quiet --out-dir full --inputs big.txt --report full.jsonl) 2>&1 )
status=$?
check "a full disk: status $status (want 2), the write error said" [ $status -eq 2 -a -n "$(grep 'write error' <<<"$out")" ]
check "a full disk: the report holds whole lines, the failure among them" python3 -c "
import json, sys
lines = [json.loads(l) for l in open('full.jsonl')]
sys.exit(not any(l['status'] == 'failed' and 'write error' in l['reason'] for l in lines))"
check "a full disk leaves no partial file" [ -z "$(find full -name '*.quelm-partial-*')" ]
finish
