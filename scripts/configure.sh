#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Shared by the README's commands: installs what is missing and configures the build folder.
# Usage: source scripts/configure.sh [BUILD_DIR [extra cmake args...]]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${1:-"$root/build"}
shift || true
bash "$root/scripts/setup.sh"
# Compiler cache hits across clones of the repository (CI builds a fresh clone). In depend mode
# the cache takes a file's headers from the compiler's own dependency list instead of running the
# preprocessor once more on every miss (a tenth of a cold build).
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1 CCACHE_DEPEND=1
if [ ! -f "$build_dir/build.ninja" ]; then
  cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@"
fi
