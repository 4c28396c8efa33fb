#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Regenerates the README's pictures of the window (docs/window-light.png, docs/window-dark.png):
# the real editor in a virtual X server, a voice in a room playing through the plug-in.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build"
source "$root/scripts/configure.sh" "$build"
cmake --build "$build" --target quelm-pictures
xvfb-run -a -s "-screen 0 1280x1024x24" "$build/tools/quelm-pictures" "$root/docs"
