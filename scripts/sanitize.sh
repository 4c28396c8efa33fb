#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The hardening stages, called by scripts/test.sh:
#  1. build-asan (clang): the whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer
#     (all but the hour-long run), then each libFuzzer harness for a bounded time from the
#     committed seed corpus (QUELM_FUZZ_SECONDS, default 60), two or three at a time;
#  2. build-tsan: the tests where threads meet, under ThreadSanitizer.
# Our code optimised at -O1 without debug information, the framework's window and device code
# unoptimised (cmake/Framework.cmake): that keeps the instrumented builds short.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${QUELM_FUZZ_SECONDS:-60}
bash "$root/scripts/setup.sh"
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1 CCACHE_DEPEND=1 # as scripts/configure.sh

# Each stage's time, for scripts/test.sh to print (QUELM_STAGE_TIMES names the file).
times=${QUELM_STAGE_TIMES:-/dev/null}
: > "$times"
began=$SECONDS
stage_done() {
  printf '%-44s %4d min %02d s\n' "$1" $(((SECONDS - began) / 60)) $(((SECONDS - began) % 60)) >> "$times"
  began=$SECONDS
}

configure() { # dir, sanitizer, extra cmake args...
  local dir=$1 kind=$2; shift 2
  [ -f "$dir/build.ninja" ] || cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel \
    -DCMAKE_CXX_FLAGS_MINSIZEREL="-O1 -DNDEBUG" -DCMAKE_C_FLAGS_MINSIZEREL="-O1 -DNDEBUG" \
    -DQUELM_SANITIZE="$kind" -DQUELM_WERROR=ON -DQUELM_BENCH=OFF -DQUELM_LV2_STEREO=OFF -DQUELM_PYTHON_MODULE=OFF "$@"
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

echo "== AddressSanitizer + UndefinedBehaviorSanitizer: every test but the hour-long run"
asan="$root/build-asan"
CC=clang CXX=clang++ configure "$asan" address
# JUCE's manifest helper runs the instrumented bundle during the build; what it leaves at its own
# exit is no finding of ours.
ASAN_OPTIONS=detect_leaks=0 cmake --build "$asan"
stage_done "sanitizer build (ASan + UBSan)"
(cd "$asan" && xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j 2 -E 'LongRun')
stage_done "suite under ASan + UBSan"

# Each harness starts from its committed seeds and, where there are any, the inputs it once failed
# on. A harness runs on one core: two or three run side by side.
fuzz() { # fuzzer, corpus name
  local fuzzer=$1 name=$2 work status
  local seeds=("$root/tests/fuzz/corpus/$name")
  [ -d "$root/tests/fuzz/corpus/$name-findings" ] && seeds+=("$root/tests/fuzz/corpus/$name-findings")
  work=$(mktemp -d)
  # A temporary directory of the run's own, so that whatever a process killed by a finding leaves
  # goes with it.
  mkdir "$work/corpus" "$work/tmp"
  set +e
  TMPDIR="$work/tmp" "$asan/tests/fuzz/$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
    -print_final_stats=1 -artifact_prefix="$asan/" "$work/corpus" "${seeds[@]}" > "$asan/$fuzzer.log" 2>&1
  status=$?
  set -e
  rm -rf "$work"
  { echo "== $fuzzer for ${seconds}s from $(find "${seeds[@]}" -type f | wc -l) seeds"; tail -n 14 "$asan/$fuzzer.log"; } \
    > "$asan/$fuzzer.summary"
  return $status
}
failed=()
run_pair() { # fuzzer:corpus...
  local pids=() pair
  for pair in "$@"; do
    fuzz "${pair%%:*}" "${pair##*:}" &
    pids+=($!)
  done
  for i in "${!pids[@]}"; do
    pair=${*:i+1:1}
    wait "${pids[$i]}" || failed+=("${pair%%:*}")
    cat "$asan/${pair%%:*}.summary"
  done
}
run_pair StateFuzzer:state PreferencesFuzzer:preferences Lv2StateFuzzer:lv2
run_pair RenderInputFuzzer:render RenderListFuzzer:list
for fuzzer in "${failed[@]}"; do echo "$fuzzer failed: see $asan/$fuzzer.log"; done
[ ${#failed[@]} -eq 0 ] || exit 1
stage_done "fuzzers"

echo "== ThreadSanitizer: the tests where threads meet"
tsan="$root/build-tsan"
configure "$tsan" thread
cmake --build "$tsan" --target quelm_tests
stage_done "ThreadSanitizer build"
(cd "$tsan/tests" && ./quelm_tests --gtest_filter='*Concurrent*:*WhileAudioRuns*')
stage_done "ThreadSanitizer tests"
