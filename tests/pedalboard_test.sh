#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The built VST3 bundle in pedalboard (PyPI), in a virtual environment of its own, made where it
# does not exist yet: tests/pedalboard/test_pedalboard_host.py.
#   bash tests/pedalboard_test.sh BUILD
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(realpath "$1")
venv="$build/pedalboard-venv"
if [ ! -x "$venv/bin/python" ] || ! "$venv/bin/python" -c 'import pedalboard, pytest' 2> /dev/null; then
  /usr/bin/python3 -m venv "$venv"
  "$venv/bin/pip" install -q --disable-pip-version-check pedalboard numpy pytest
fi
echo "pedalboard $("$venv/bin/python" -c 'import pedalboard; print(pedalboard.__version__)')"
cd "$(mktemp -d)"
QUELM_VST3="$build/plugin/ZAQuelm_artefacts/Release/VST3/ZA Quelm.vst3" QUELM_RENDER="$build/tools/quelm-render" \
  QUELM_ROOM="$build/tools/quelm-room" xvfb-run -a "$venv/bin/python" -m pytest -q -p no:cacheprovider "$root/tests/pedalboard"
