#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Python module (import quelm) and installs it into a virtual environment, made where
# it does not exist yet, for the system's Python, which brings numpy (and Dask, for the example).
#   bash scripts/install-python.sh VENV
#   VENV/bin/python -c "import quelm; print(quelm.__version__)"
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build"
venv=${1:?usage: bash scripts/install-python.sh VENV}
case $venv in -h|--help) sed -n '3,6p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;; esac

source "$root/scripts/configure.sh" "$build"
cmake --build "$build" --target quelm_python
if [ ! -x "$venv/bin/python" ]; then
  /usr/bin/python3 -m venv --system-site-packages "$venv"
fi
site=$("$venv/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["platlib"])')
rm -rf "$site/quelm"
cp -r "$build/python/quelm" "$site/quelm"
find "$site/quelm" -name '__pycache__' -prune -exec rm -rf {} +
echo "installed: $("$venv/bin/python" -c 'import quelm; print("quelm", quelm.__version__, "in", quelm.__file__)')"
