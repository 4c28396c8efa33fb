# SPDX-License-Identifier: MIT
"""atheris: the Python module's surface with whatever a caller may hand it.

Arrays of any dtype, shape, stride and byte order, keywords of any type and value, streams fed odd
blocks. The module may refuse an input, with a ValueError or TypeError that says why; anything
else it raises, a crash, or an output that is not finite float32 of the input's shape is a finding.
  python_module_fuzz.py [libFuzzer options] CORPUS_DIR...
with PYTHONPATH naming the built module (build/python) and atheris installed (scripts/fuzz-python.sh).
"""

import os
import sys

import atheris

with atheris.instrument_imports():
    import numpy as np
    import quelm

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))
from takes import OnlyArray, OnlyDlpack  # noqa: E402  (the array-likes the module's tests use)

DTYPES = [np.float32, np.float64, np.int16, np.int32, np.int8, np.uint8, np.complex64, np.bool_, np.float16,
          np.dtype(">f4"), np.dtype(">i2"), np.dtype("<f8"), object]
KEYS = ["focus", "room", "start", "in_gain", "trim", "listen", "gain_match", "bypass", "engine", "offline", "voice_power", "link",
        "colour"]


def value(fdp: atheris.FuzzedDataProvider):
    kind = fdp.ConsumeIntInRange(0, 9)
    if kind == 0:
        return fdp.ConsumeFloat()  # NaN, infinities, extremes among them
    if kind == 1:
        return fdp.ConsumeIntInRange(-(1 << 40), 1 << 40)
    if kind == 2:
        return fdp.ConsumeBool()
    if kind == 3:
        return fdp.ConsumeUnicodeNoSurrogates(8)
    if kind == 4:
        return ["predict", "classic", "auto", "learnt", "observed"][fdp.ConsumeIntInRange(0, 4)]
    if kind == 5:
        return np.float32(fdp.ConsumeRegularFloat())
    if kind == 6:
        return None
    if kind == 7:
        return [fdp.ConsumeFloat()]
    if kind == 8:
        return np.int64(fdp.ConsumeInt(8))
    return fdp.ConsumeFloatInRange(0.0, 300.0)


def audio(fdp: atheris.FuzzedDataProvider):
    dtype = DTYPES[fdp.ConsumeIntInRange(0, len(DTYPES) - 1)]
    ndim = fdp.ConsumeIntInRange(0, 3)
    shape = tuple(fdp.ConsumeIntInRange(0, 3 if i else 2500) for i in range(ndim))
    count = int(np.prod(shape)) if shape else 1
    raw = fdp.ConsumeBytes(8 * min(count, 4096))
    base = np.frombuffer(raw.ljust(8 * count, b"\0"), dtype=np.float64, count=count) if count else np.zeros(0)
    with np.errstate(all="ignore"):
        array = base.reshape(shape).astype(dtype) if dtype is not object else base.reshape(shape).astype(object)
    if ndim and fdp.ConsumeBool():
        array = array[..., ::-1]  # a negative stride
    if ndim >= 2 and fdp.ConsumeBool():
        array = array.T  # not C-contiguous
    if ndim and fdp.ConsumeBool() and array.shape[0] > 1:
        array = array[::2]
    return array


def wrapped(fdp: atheris.FuzzedDataProvider, array):
    """The array as it comes, or as an array-like of another kind."""
    kind = fdp.ConsumeIntInRange(0, 3)
    if kind == 1:
        return OnlyDlpack(array)
    if kind == 2:
        return OnlyArray(array)
    if kind == 3 and array.size <= 64:
        return array.tolist()
    return array


def check(result, planar_shape):
    assert isinstance(result, np.ndarray) and result.dtype == np.float32, type(result)
    assert np.isfinite(result).all(), "output not finite"


def TestOneInput(data: bytes):
    fdp = atheris.FuzzedDataProvider(data)
    rate = [48000, 44100, 16000, 8000, 96000, value(fdp)][fdp.ConsumeIntInRange(0, 5)]
    x = audio(fdp)
    controls = {KEYS[fdp.ConsumeIntInRange(0, len(KEYS) - 1)]: value(fdp) for _ in range(fdp.ConsumeIntInRange(0, 4))}
    mode = fdp.ConsumeIntInRange(0, 2)
    try:
        if mode == 0:
            given = wrapped(fdp, x)
            y = quelm.dereverb(given, rate, channels_first=fdp.ConsumeBool(), **controls)
            check(y, None)
            shape = np.asarray(given).shape if isinstance(given, list) else x.shape  # a list of no rows is 1-D
            assert y.shape == shape, (y.shape, shape)
        elif mode == 1:
            r = quelm.estimate_room(x, rate, channels_first=fdp.ConsumeBool())
            assert r.t60 is None or np.isfinite(r.t60)
        else:
            p = quelm.Processor(rate, fdp.ConsumeIntInRange(0, 3), **controls)
            for _ in range(fdp.ConsumeIntInRange(0, 4)):
                check(p.process(wrapped(fdp, audio(fdp))), None)
                if fdp.ConsumeBool():
                    p.set(**{KEYS[fdp.ConsumeIntInRange(0, len(KEYS) - 1)]: value(fdp)})
            check(p.flush(), None)
    except (ValueError, TypeError):
        pass  # refused, with a reason


if __name__ == "__main__":
    atheris.Setup(sys.argv, TestOneInput)
    atheris.Fuzz()
