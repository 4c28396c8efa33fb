#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Submits a list of audio files to Slurm as a job array of quelm-render tasks.
#   submit.sh [--tasks N] [--cpus C] [--base DIR] [--sbatch "OPTIONS"] LIST OUT_DIR [render settings...]
# N tasks (default 8) with C cores each (default 4); task K renders shard K/N of LIST into OUT_DIR
# and writes OUT_DIR/.quelm-reports/report-JOB-K.jsonl. Relative paths in LIST are taken from
# --base (default: LIST's folder). Extra sbatch options (partition, time limit, account) go in
# --sbatch. Prints the job's number; check.sh tells when it is done and what is missing.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
tasks=8 cpus=4 base="" extra=""
while [ $# -gt 0 ]; do
  case $1 in
    --tasks) tasks=$2; shift 2 ;;
    --cpus) cpus=$2; shift 2 ;;
    --base) base=$2; shift 2 ;;
    --sbatch) extra=$2; shift 2 ;;
    --) shift; break ;;
    -*) echo "submit.sh: unknown option $1" >&2; exit 1 ;;
    *) break ;;
  esac
done
[ $# -ge 2 ] || { sed -n '3,9p' "${BASH_SOURCE[0]}" | cut -c3- >&2; exit 1; }
list=$1 out=$2; shift 2
[[ $tasks =~ ^[1-9][0-9]*$ ]] || { echo "submit.sh: --tasks takes a whole number from 1, not '$tasks'" >&2; exit 1; }
[[ $cpus =~ ^[1-9][0-9]*$ ]] || { echo "submit.sh: --cpus takes a whole number from 1, not '$cpus'" >&2; exit 1; }
[ -r "$list" ] && [ -f "$list" ] || { echo "submit.sh: cannot read the list $list" >&2; exit 2; }
list=$(realpath "$list")
base=$(realpath "${base:-$(dirname "$list")}")
mkdir -p "$out/.quelm-reports"
out=$(realpath "$out")

render=${QUELM_RENDER:-$(command -v quelm-render || true)}
[ -x "$render" ] || render="$here/../../build/tools/quelm-render"
[ -x "$render" ] || { echo "submit.sh: no quelm-render (put it on PATH or set QUELM_RENDER)" >&2; exit 2; }
render=$(realpath "$render")

# The list is read here once, as the tasks will read it, so a list they would refuse is refused now.
status=0
"$render" --check --out-dir "$out" --inputs "$list" --base "$base" /dev/null >/dev/null || status=$?
case $status in 1|2) echo "submit.sh: quelm-render cannot use this list (see above)" >&2; exit 1 ;; esac
# The tasks read a copy: a list changed while tasks wait (check.sh rewrites missing.txt) would
# shift every shard.
copy="$out/.quelm-reports/list-$(date +%Y%m%d-%H%M%S)-$$.txt"
cp "$list" "$copy"

export QUELM_RENDER=$render QUELM_LIST=$copy QUELM_BASE=$base QUELM_OUT=$out QUELM_REPORTS=$out/.quelm-reports \
  QUELM_SHARDS=$tasks
# shellcheck disable=SC2086 # $extra holds several sbatch options
sbatch --parsable --array="0-$((tasks - 1))" --cpus-per-task="$cpus" --export=ALL \
  --output="$out/.quelm-reports/slurm-%A_%a.out" $extra "$here/render-array.sbatch" "$@"
