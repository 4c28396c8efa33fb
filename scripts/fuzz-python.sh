#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Python module's surface under atheris (tests/fuzz/python_module_fuzz.py), for a bounded time
# from its committed seeds, against the built module: atheris from PyPI in a virtual environment
# of the build's that sees the system's numpy.
#   bash scripts/fuzz-python.sh BUILD_DIR [SECONDS]
# Where atheris cannot be installed (no package index), says so and passes.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "$1" && pwd)
seconds=${2:-60}
venv="$build/atheris-venv"
if [ ! -x "$venv/bin/python" ] || ! "$venv/bin/python" -c 'import atheris' 2>/dev/null; then
  /usr/bin/python3 -m venv --system-site-packages "$venv"
  if ! "$venv/bin/pip" install -q atheris > "$build/atheris-install.log" 2>&1; then
    echo "skipped: atheris could not be installed ($(tail -n 1 "$build/atheris-install.log"))"
    exit 0
  fi
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
set +e
PYTHONPATH="$build/python" "$venv/bin/python" "$root/tests/fuzz/python_module_fuzz.py" -max_total_time="$seconds" \
  -timeout=20 -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$build/python-fuzz-" \
  "$work" "$root/tests/fuzz/corpus/python" > "$build/python-fuzz.log" 2>&1
status=$?
set -e
echo "== the Python module under atheris for ${seconds}s from $(ls "$root/tests/fuzz/corpus/python" | wc -l) seeds"
grep -E '^(stat::number_of_executed_units|stat::average_exec_per_sec|Done)' "$build/python-fuzz.log" || true
[ $status -eq 0 ] || { grep -v '^INFO: Instrumenting' "$build/python-fuzz.log" | tail -n 40; exit 1; }
