#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the libFuzzer harnesses with clang (build-fuzz) and runs each for a bounded time from the
# committed seed corpus. Usage: scripts/fuzz.sh [SECONDS per harness, default 60]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-60}
bash "$root/scripts/setup.sh"
dir="$root/build-fuzz"
[ -f "$dir/build.ninja" ] || CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUELM_SANITIZE=fuzzer -DQUELM_BENCH=OFF
cmake --build "$dir" --target StateFuzzer PreferencesFuzzer

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for pair in StateFuzzer:state PreferencesFuzzer:preferences; do
  fuzzer=${pair%%:*} seeds="$root/tests/fuzz/corpus/${pair##*:}"
  work=$(mktemp -d)
  echo "== $fuzzer for ${seconds}s"
  "$dir/tests/fuzz/$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
    -print_final_stats=1 "$work" "$seeds" 2>&1 | tail -n 12
  status=${PIPESTATUS[0]}
  rm -rf "$work"
  [ "$status" -eq 0 ] || { echo "$fuzzer failed ($status)"; exit 1; }
done
