#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# After a farm run of submit.sh: accounts for every input of LIST from the tasks' reports.
#   check.sh [--base DIR] LIST OUT_DIR
# Prints what failed and what is not accounted for, the throughput, and writes the inputs still
# without an output to OUT_DIR/.quelm-reports/missing.txt with the command that submits them.
# Exit status: 0 every input has its output, 2 some failed or were refused, 3 some are not
# accounted for (a task was cancelled, a node failed) or the run left something amiss.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
base=""
if [ "${1:-}" = --base ]; then base=$2; shift 2; fi
[ $# -eq 2 ] || { sed -n '3,8p' "${BASH_SOURCE[0]}" | cut -c3- >&2; exit 1; }
list=$(realpath "$1") out=$(realpath "$2")
base=$(realpath "${base:-$(dirname "$list")}")
render=${QUELM_RENDER:-$(command -v quelm-render || true)}
[ -x "$render" ] || render="$here/../../build/tools/quelm-render"
reports=("$out"/.quelm-reports/report-*.jsonl)
[ -e "${reports[0]}" ] || reports=(/dev/null)
"$render" --check --out-dir "$out" --inputs "$list" --base "$base" --missing "$out/.quelm-reports/missing.txt" "${reports[@]}"
status=$?
if [ -s "$out/.quelm-reports/missing.txt" ]; then
  echo "to render what is missing: $here/submit.sh --base $base [--tasks N --cpus C] $out/.quelm-reports/missing.txt $out [the same settings]"
fi
exit $status
