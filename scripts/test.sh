#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds everything and runs every test (ctest), GUI tests in a virtual X server, and a short pass
# of the benchmarks; then the release files (tests/package_test.sh), the conformance stage of
# scripts/conformance.sh (the VST3 validator and pluginval against the bundle), the render farm on
# a private single-node Slurm (tests/slurm_farm_test.sh), both LV2 plug-ins in Ardour
# (tests/ardour_lv2_test.sh) and the hardening stages of
# scripts/sanitize.sh: the suite under AddressSanitizer/UBSan, the fuzzers for a bounded time, and
# the concurrency tests under ThreadSanitizer; before them the Python module under atheris
# (scripts/fuzz-python.sh). After the Python module, `pip install .` and its wheel in fresh
# environments (tests/wheel_test.sh), the VST3 bundle in pedalboard (tests/pedalboard_test.sh)
# and a recogniser's word errors on one clip
# (tests/wer_smoke_test.sh, in the environment of scripts/asr-venv.sh).
# QUELM_QUICK=1 runs only the first three stages. Extra arguments go to the first stage's ctest.
# At the end it prints how long each stage took, so that the next slow one is seen the day it
# appears.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build"

timings=()
began=$SECONDS
stage_done() { # name: the time since the last stage ended, under that name
  timings+=("$(printf '%-44s %4d min %02d s' "$1" $(((SECONDS - began) / 60)) $(((SECONDS - began) % 60)))")
  began=$SECONDS
}
report() {
  echo "== stage timings"
  printf '%s\n' "${timings[@]}"
}
trap report EXIT

source "$root/scripts/configure.sh" "$build" -DQUELM_WERROR=ON
stage_done "set-up and configuration"
cmake --build "$build"
stage_done "build"
bash "$root/scripts/check-format.sh"
cd "$build"
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j 2 "$@" | tee "$build/ctest.log"
summary=$(grep -E '^[0-9]+% tests passed' "$build/ctest.log" || true)
stage_done "main suite"
echo "== the Python module (tests/python, pytest)"
if ! QUELM_RENDER="$build/tools/quelm-render" QUELM_ROOM="$build/tools/quelm-room" PYTHONPATH="$build/python" \
  /usr/bin/python3 -m pytest -q -p no:cacheprovider "$root/tests/python" > "$build/pytest.log" 2>&1; then
  cat "$build/pytest.log"
  exit 1
fi
tail -n 1 "$build/pytest.log"
bash "$root/scripts/install-python.sh" "$build/venv" | tail -n 1
stage_done "Python module"
echo "== pip install . and the wheel in fresh environments (tests/wheel_test.sh)"
bash "$root/tests/wheel_test.sh" "$build" > "$build/wheel-test.log" 2>&1 || { cat "$build/wheel-test.log"; exit 1; }
tail -n 1 "$build/wheel-test.log"
stage_done "pip install and the wheel"
echo "== the VST3 bundle in pedalboard (tests/pedalboard_test.sh)"
bash "$root/tests/pedalboard_test.sh" "$build" > "$build/pedalboard-test.log" 2>&1 || { cat "$build/pedalboard-test.log"; exit 1; }
tail -n 1 "$build/pedalboard-test.log"
stage_done "pedalboard"
echo "== a recogniser's word errors, one short clip (tests/wer_smoke_test.sh)"
bash "$root/scripts/asr-venv.sh" "$build/asr-venv" | tail -n 1
bash "$root/tests/wer_smoke_test.sh" "$build" "$build/asr-venv" > "$build/wer-smoke.log" 2>&1 || { cat "$build/wer-smoke.log"; exit 1; }
tail -n 1 "$build/wer-smoke.log"
stage_done "word errors, smoke"
"$build/bench/quelm_bench" --benchmark_min_time=0.05 > "$build/bench-smoke.txt" # keeps them from rotting; no figure can fail
stage_done "benchmarks, one short pass"
if [ "${QUELM_QUICK:-0}" != 1 ]; then
  echo "== the release files: scripts/package.sh twice, lintian, the package unpacked, the tarball"
  bash "$root/tests/package_test.sh" "$build"
  stage_done "release files"
  bash "$root/scripts/conformance.sh" "$build"
  stage_done "conformance (validator, pluginval)"
  echo "== the render farm on a private single-node Slurm (tests/slurm_farm_test.sh)"
  if bash "$root/scripts/setup.sh" slurmctld slurmd slurm-client munge > "$build/slurm-setup.log" 2>&1; then
    bash "$root/tests/slurm_farm_test.sh" "$build"
  else
    echo "skipped: Slurm's packages could not be installed ($(tail -n 1 "$build/slurm-setup.log"))"
  fi
  stage_done "render farm on Slurm"
  echo "== the LV2 plug-ins in Ardour, headless (tests/ardour_lv2_test.sh)"
  if bash "$root/scripts/setup.sh" ardour > "$build/ardour-setup.log" 2>&1; then
    bash "$root/tests/ardour_lv2_test.sh" "$build"
  else
    echo "skipped: Ardour could not be installed ($(tail -n 1 "$build/ardour-setup.log"))"
  fi
  stage_done "LV2 in Ardour"
  bash "$root/scripts/fuzz-python.sh" "$build" "${QUELM_FUZZ_SECONDS:-60}"
  stage_done "Python module under atheris"
  QUELM_STAGE_TIMES="$build/sanitize-times.txt" bash "$root/scripts/sanitize.sh"
  while IFS= read -r line; do timings+=("$line"); done < "$build/sanitize-times.txt"
  began=$SECONDS
  echo "main suite: $summary"
fi
