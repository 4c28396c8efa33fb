#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The test suite under AddressSanitizer and UndefinedBehaviorSanitizer (build-asan), and the
# concurrency tests under ThreadSanitizer (build-tsan). Called by scripts/test.sh.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/setup.sh"

run_suite() { # build dir, sanitizer, ctest args...
  local dir=$1 kind=$2; shift 2
  [ -f "$dir/build.ninja" ] || cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUELM_SANITIZE="$kind" -DQUELM_BENCH=OFF
  cmake --build "$dir"
  (cd "$dir" && xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j 2 "$@")
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

echo "== AddressSanitizer + UndefinedBehaviorSanitizer: every test but the hour-long run"
run_suite "$root/build-asan" address -E 'LongRun'

echo "== ThreadSanitizer: the tests where threads meet"
run_suite "$root/build-tsan" thread -R 'Concurrent|WhileAudioRuns|Hosted'
