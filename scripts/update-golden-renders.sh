#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Regenerates tests/render/golden-renders.txt, the hashes of the golden renders that the test
# command compares every build's renders with (tests/render/GoldenRenderTest.cpp).
#
# Run it only when a change means to alter what the engines render, after checking the change's
# effect on quality (bench/Quality.cpp) and against the last build (scripts/compare-renders.sh);
# commit the new file with the change and say in the commit why renders changed. A change that
# does not mean to alter renders must pass the test with the file as it is.
#   bash scripts/update-golden-renders.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-"$root/build"}
cmake --build "$build" --target quelm_tests
QUELM_GOLDEN_WRITE="$root/tests/render/golden-renders.txt" \
  "$build/tests/quelm_tests" --gtest_filter='GoldenRenders.*'
git -C "$root" diff --stat -- tests/render/golden-renders.txt
