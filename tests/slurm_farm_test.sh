#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The render farm on a real Slurm: a private single-node cluster (scripts/slurm/local-slurm.sh)
# runs the job-array recipe over a few hundred short files in six tasks; one task is cancelled
# while it runs, the missing inputs are submitted again, and then every output must be the bytes
# of a render on this machine, no partial file anywhere, and the reports must account for every
# input exactly once.
#   slurm_farm_test.sh BUILD_DIR
# Where Slurm cannot start here, says why in one line and passes (skipped).
# KEEP=1 keeps the work folder for a look afterwards.
set -u
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/tests/checks.sh"
build=$(cd "$1" && pwd)
render="$build/tools/quelm-render"
work=$(mktemp -d)
cluster="$work/slurm"
trap 'bash "$root/scripts/slurm/local-slurm.sh" stop "$cluster"; [ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT

started=$(bash "$root/scripts/slurm/local-slurm.sh" start "$cluster")
status=$?
if [ $status -ne 0 ]; then
  echo "skipped: ${started:-local Slurm did not start}"
  exit 0
fi
eval "$started"
export QUELM_RENDER=$render

# 300 files of 0.4 to 1.0 s in twelve folders, cut from two longer recordings; one is damaged.
mkdir -p "$work/in"
sox -n -r 48000 -c 1 -b 24 "$work/mono.wav" synth 20 pinknoise vol 0.3 tremolo 3 80
sox -n -r 44100 -c 2 -b 16 "$work/stereo.flac" synth 20 brownnoise vol 0.4 tremolo 2 90
for ((i = 0; i < 300; i++)); do
  folder="$work/in/reel$((i % 12))"
  mkdir -p "$folder"
  length=$(printf '0.%d' $((4 + i % 7)))
  if ((i % 5 == 0)); then
    sox "$work/stereo.flac" "$folder/take$i.flac" trim "$(( (i * 7) % 18 )).$((i % 10))" "$length"
  else
    sox "$work/mono.wav" "$folder/take$i.wav" trim "$(( (i * 3) % 18 )).$((i % 10))" "$length"
  fi
done
echo "not audio" > "$work/in/reel1/damaged.wav"
(cd "$work/in" && find . -type f | sed 's|^\./||' | sort) > "$work/list.tmp" && mv "$work/list.tmp" "$work/in/list.txt"
inputs=$(wc -l < "$work/in/list.txt")
settings=(--focus 80 --room auto --start 60)

wait_for_job() { # job: until no task of it is left in the queue
  for _ in $(seq 1200); do
    [ -z "$(squeue -h -j "$1" 2>/dev/null)" ] && return 0
    sleep 0.25
  done
  return 1
}

began=$SECONDS
job=$(bash "$root/scripts/slurm/submit.sh" --tasks 6 --cpus 1 "$work/in/list.txt" "$work/out" "${settings[@]}")
check "the job array is submitted ($job)" [ -n "$job" ]
# Cancel task 3 once it has written a few lines: it is then surely mid-way.
reports="$work/out/.quelm-reports"
cancelled=no
for _ in $(seq 2400); do
  if [ "$(cat "$reports/report-$job-3.jsonl" 2>/dev/null | wc -l)" -ge 5 ]; then
    scancel "${job}_3" && cancelled=yes
    break
  fi
  sleep 0.05
done
check "task 3 is cancelled while it runs" [ $cancelled = yes ]
check "the first run ends" wait_for_job "$job"
first=$(wc -l < "$reports/report-$job-3.jsonl")
echo "     first run: $(cat "$reports"/report-"$job"-*.jsonl | wc -l) report lines, task 3 cancelled after $first of its $((inputs / 6))"

bash "$root/scripts/slurm/check.sh" "$work/in/list.txt" "$work/out" > "$work/check1.txt"
status=$?
check "the check finds the cancelled task's inputs unaccounted for (status $status, want 3)" \
  [ $status -eq 3 -a "$(grep -c '^not accounted for' "$work/check1.txt")" -eq $((inputs / 6 - first)) ]
check "no partial file after the cancel" [ -z "$(find "$work/out" -name '*.quelm-partial-*')" ]

rerun=$(bash "$root/scripts/slurm/submit.sh" --tasks 2 --cpus 1 --base "$work/in" "$reports/missing.txt" "$work/out" "${settings[@]}")
check "the missing inputs are submitted again ($rerun, $(wc -l < "$reports/missing.txt") inputs)" [ -n "$rerun" ]
check "the second run ends" wait_for_job "$rerun"
bash "$root/scripts/slurm/check.sh" "$work/in/list.txt" "$work/out" > "$work/check2.txt"
status=$?
echo "     $(grep 'inputs:' "$work/check2.txt")"
echo "     $(grep 'throughput' "$work/check2.txt")"
check "after the second run only the damaged file is left (status $status, want 2)" \
  [ $status -eq 2 -a "$(grep -c '^failed: ' "$work/check2.txt")" -eq 1 -a -n "$(grep '^failed: .*damaged.wav' "$work/check2.txt")" ]
check "the reports account for every input exactly once" \
  grep -q "^$inputs inputs: $((inputs - 1)) with their output, 1 failed or refused, 0 not accounted for$" "$work/check2.txt"
check "no partial file anywhere" [ -z "$(find "$work" -name '*.quelm-partial-*')" ]
echo "     Slurm: $((SECONDS - began)) s for both runs"

# The same bytes as this machine renders them (the same list, no scheduler), and a few as
# single renders.
"$render" --quiet --jobs 2 --out-dir "$work/here" --inputs "$work/in/list.txt" "${settings[@]}" 2>/dev/null
differ=0
while IFS= read -r name; do
  [ "$name" = reel1/damaged.wav ] && continue
  cmp -s "$work/out/$name" "$work/here/$name" || { differ=$((differ + 1)); echo "     differs: $name"; }
done < "$work/in/list.txt"
check "every output is the bytes of a render without the scheduler ($differ differ)" [ $differ -eq 0 ]
singles=0
for name in reel0/take0.flac reel5/take17.wav reel11/take299.wav; do
  "$render" --quiet "${settings[@]}" "$work/in/$name" "$work/single.${name##*.}" 2>/dev/null
  cmp -s "$work/single.${name##*.}" "$work/out/$name" && singles=$((singles + 1))
done
check "three outputs are the bytes of single renders" [ $singles -eq 3 ]

bash "$root/scripts/slurm/local-slurm.sh" stop "$cluster"
# (the brackets keep the pattern from matching this check's own command line)
check "nothing of the cluster is left running" bash -c "! pgrep -f '$cluster/([s]lurm.conf|[m]unge)' >/dev/null"
finish
