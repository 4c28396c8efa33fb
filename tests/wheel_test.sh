#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The module as pip installs it, in virtual environments of their own (nothing of the system's):
# `pip install .` from the source tree; `pip wheel .`, its wheel installed where the tree is not,
# with numpy 2 from PyPI (the module's tests run there) and with numpy 1 (the bit-exact tests);
# and mypy on the docs' examples against the installed package's types.
#   bash tests/wheel_test.sh BUILD   (after scripts/setup.sh; the tools in BUILD for the tests)
set -u
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pip_quiet=(-q --disable-pip-version-check)
export QUELM_RENDER="$build/tools/quelm-render" QUELM_ROOM="$build/tools/quelm-room"
unset PYTHONPATH

/usr/bin/python3 -m venv "$work/source"
check "pip install . from the source tree" "$work/source/bin/pip" install "${pip_quiet[@]}" "$root"
said=$(cd "$work" && "$work/source/bin/python" -c 'import quelm; print(quelm.__version__, quelm.__file__)')
check "... imports from the environment ($said)" grep -q "$work/source/" <<< "$said"

check "pip wheel ." "$work/source/bin/pip" wheel "${pip_quiet[@]}" --no-deps -w "$work/wheels" "$root"
wheel=$(ls "$work"/wheels/quelm-*.whl 2> /dev/null | head -n 1)
check "... one wheel ($(basename "${wheel:-none}"))" [ -n "$wheel" ]
listing=$(/usr/bin/python3 -m zipfile -l "$wheel" 2> /dev/null)
check "... with its types (py.typed, the stubs)" bash -c "grep -q 'quelm/py.typed' <<< '$listing' && grep -q 'quelm/__init__.pyi' <<< '$listing'"

for numpy in "numpy>=2" "numpy<2"; do
  venv="$work/wheel-$([ "$numpy" = "numpy>=2" ] && echo numpy2 || echo numpy1)"
  /usr/bin/python3 -m venv "$venv"
  check "the wheel into a fresh environment with $numpy" "$venv/bin/pip" install "${pip_quiet[@]}" "$wheel" "$numpy" pytest
  said=$(cd "$work" && "$venv/bin/python" -c 'import numpy, quelm; print(numpy.__version__, quelm.__file__)')
  check "... imports there, away from the tree ($said)" grep -q "$venv/" <<< "$said"
  if [ "$numpy" = "numpy>=2" ]; then
    (cd "$work" && "$venv/bin/python" -m pytest -q -p no:cacheprovider "$root/tests/python/test_quelm.py" > "$work/pytest.txt" 2>&1)
    check "... the module's tests pass there ($(tail -n 1 "$work/pytest.txt"))" grep -q ' passed' <(tail -n 1 "$work/pytest.txt")
    grep -q ' failed\|error' <(tail -n 1 "$work/pytest.txt") && cat "$work/pytest.txt"
    typed=$venv
  else
    (cd "$work" && "$venv/bin/python" -m pytest -q -p no:cacheprovider -k "to_the_bit or array_likes or bad_samples" \
      "$root/tests/python/test_quelm.py" > "$work/pytest1.txt" 2>&1)
    check "... the bit-exact tests pass there ($(tail -n 1 "$work/pytest1.txt"))" bash -c "tail -n 1 '$work/pytest1.txt' | grep -q ' passed' && ! tail -n 1 '$work/pytest1.txt' | grep -q failed"
  fi
done

# The docs' Python examples, as a user's script: the names they take as given are declared first.
"$typed/bin/pip" install "${pip_quiet[@]}" mypy
{
  echo "import numpy as np"
  echo "audio = np.zeros((48000, 2), np.float32)"
  echo "blocks = [audio[i:i + 512] for i in range(0, len(audio), 512)]"
  awk '/^```python$/ { inside = 1; next } /^```$/ { inside = 0 } inside' "$root/docs/python.md"
} > "$work/examples.py"
(cd "$work" && "$typed/bin/mypy" --no-incremental --strict-equality --disallow-untyped-calls examples.py > "$work/mypy.txt" 2>&1); status=$?
check "mypy accepts the docs' examples ($(tail -n 1 "$work/mypy.txt"))" [ $status -eq 0 ]
[ $status -eq 0 ] || cat "$work/mypy.txt"
(cd "$work" && "$typed/bin/python" examples.py) > /dev/null 2>&1
check "... and they run" [ $? -eq 0 ]
echo 'import quelm; quelm.dereverb([0.0], 48000, focus="high")' > "$work/wrong.py"
(cd "$work" && "$typed/bin/mypy" --no-incremental wrong.py > /dev/null 2>&1); status=$?
check "... and refuses a wrong one (Focus as a string)" [ $status -ne 0 ]
finish
