# SPDX-License-Identifier: MIT
"""Takes for the Python tests and the module's fuzz harness: WAV files written and read, synthetic
reverberant speech, what quelm-render makes of a take (QUELM_RENDER and QUELM_ROOM name the built
tools), and array-likes of other kinds than numpy's."""

import os
import struct
import subprocess

import numpy as np

RENDER = os.environ.get("QUELM_RENDER", "build/tools/quelm-render")
ROOM = os.environ.get("QUELM_ROOM", "build/tools/quelm-room")


def write_wav(path, audio, rate):
    """32-bit float WAV of (frames, channels) or 1-D samples."""
    data = np.asarray(audio, dtype="<f4")
    channels = 1 if data.ndim == 1 else data.shape[1]
    payload = data.tobytes()
    fmt = struct.pack("<HHIIHH", 3, channels, int(rate), int(rate) * 4 * channels, 4 * channels, 32)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(payload)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        f.write(b"data" + struct.pack("<I", len(payload)) + payload)


def read_wav(path):
    """The samples of a 32-bit float WAV as (frames, channels)."""
    with open(path, "rb") as f:
        blob = f.read()
    assert blob[:4] == b"RIFF" and blob[8:12] == b"WAVE"
    at, channels, samples = 12, None, None
    while at + 8 <= len(blob):
        tag, size = blob[at : at + 4], struct.unpack("<I", blob[at + 4 : at + 8])[0]
        body = blob[at + 8 : at + 8 + size]
        if tag == b"fmt ":
            tag_format, channels = struct.unpack("<HH", body[:4])
            assert tag_format in (3, 0xFFFE)
        elif tag == b"data":
            samples = np.frombuffer(body, dtype="<f4")
        at += 8 + size + (size & 1)
    return samples.reshape(-1, channels)


def reverberant_speech(tmp_path, rate, channels, seconds=4.0, t60=0.6):
    """Synthetic speech (espeak-ng) through a synthetic room (quelm-room), float32 at `rate`."""
    dry, wet = tmp_path / "dry.wav", tmp_path / "wet.wav"
    text = "The quick brown fox jumps over the lazy dog. Pack my box with five dozen liquor jugs."
    subprocess.run(["espeak-ng", "-w", str(dry), text], check=True)
    subprocess.run([ROOM, "--t60", str(t60), str(dry), str(wet)], check=True, capture_output=True)
    mono = read_wav_any(wet, rate)[: int(seconds * rate)]
    if channels == 1:
        return mono
    # A second channel that is not a copy of the first: a little later and quieter.
    other = np.concatenate([np.zeros(37, np.float32), mono[:-37] * np.float32(0.7)])
    return np.stack([mono, other], axis=1)


def read_wav_any(path, rate):
    """Any WAV as mono float32 at `rate` (sox converts)."""
    out = str(path) + f".{rate}.wav"
    subprocess.run(["sox", str(path), "-e", "floating-point", "-b", "32", "-c", "1", "-r", str(rate), out], check=True)
    return read_wav(out)[:, 0].copy()


def render_with_tool(tmp_path, audio, rate, args):
    source, target = tmp_path / "in.wav", tmp_path / "out.wav"
    write_wav(source, audio, rate)
    if target.exists():
        target.unlink()
    subprocess.run([RENDER, "--quiet", *args, str(source), str(target)], check=True, capture_output=True)
    out = read_wav(target)
    return out[:, 0] if np.ndim(audio) == 1 else out


class OnlyDlpack:
    """A tensor of some other library, as numpy sees it: nothing but the DLPack protocol."""

    def __init__(self, array):
        self._array = array

    def __dlpack__(self, **kwargs):
        return self._array.__dlpack__(**kwargs)

    def __dlpack_device__(self):
        return self._array.__dlpack_device__()


class OnlyArray:
    """An array-like that numpy reads through __array__."""

    def __init__(self, array):
        self._array = array

    def __array__(self, dtype=None, copy=None):
        return self._array if dtype is None else self._array.astype(dtype)
