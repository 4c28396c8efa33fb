#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds everything and runs every test (ctest), GUI tests in a virtual X server.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build"
source "$root/scripts/configure.sh" "$build"
cmake --build "$build"
cd "$build"
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j 2 "$@"
