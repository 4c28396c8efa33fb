#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# One task of a Slurm job array rendering a list with quelm-render: task K of N renders shard K/N
# of the list with as many files at a time as Slurm gave it cores, and writes its own report.
# Submitted by submit.sh, which sets QUELM_RENDER, QUELM_LIST, QUELM_BASE, QUELM_OUT, QUELM_REPORTS
# and QUELM_SHARDS; the arguments are the render settings (--focus 80 --engine predict ...).
#SBATCH --job-name=quelm-render
#SBATCH --cpus-per-task=1
set -euo pipefail
: "${SLURM_ARRAY_TASK_ID:?runs as a task of a Slurm job array (see submit.sh)}"
task=$SLURM_ARRAY_TASK_ID
# exec: Slurm's stop signal (scancel, a time limit) reaches the renderer itself, which removes its
# unfinished files and keeps the finished ones.
exec "$QUELM_RENDER" --quiet --out-dir "$QUELM_OUT" --inputs "$QUELM_LIST" --base "$QUELM_BASE" \
  --shard "$task/$QUELM_SHARDS" --jobs "${SLURM_CPUS_PER_TASK:-1}" \
  --report "$QUELM_REPORTS/report-${SLURM_ARRAY_JOB_ID}-$task.jsonl" "$@"
