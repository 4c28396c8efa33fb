#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A virtual environment for the word-error measure (bench/wer.py): the system's Python with its
# packages (Debian's torch and numpy), and transformers with its small dependencies from PyPI.
# Made where it does not exist yet; the recognisers themselves come from the model hub on first use.
#   bash scripts/asr-venv.sh VENV
set -euo pipefail
venv=${1:?usage: bash scripts/asr-venv.sh VENV}
bash "$(dirname "${BASH_SOURCE[0]}")/setup.sh" python3-torch python3-numpy python3-venv
if [ ! -x "$venv/bin/python" ]; then
  /usr/bin/python3 -m venv --system-site-packages "$venv"
fi
if ! "$venv/bin/python" -c 'import transformers' 2> /dev/null; then
  # The last transformers that runs on Debian 12's torch 1.13.
  "$venv/bin/pip" install -q --disable-pip-version-check "transformers==4.46.3"
fi
echo "recogniser environment: $("$venv/bin/python" -c 'import torch, transformers; print("torch", torch.__version__, "transformers", transformers.__version__)')"
