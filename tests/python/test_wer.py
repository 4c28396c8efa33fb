# SPDX-License-Identifier: MIT
"""The word-error measure's own parts (bench/wer.py), without a recogniser: word errors as an edit
distance, the loop check that sends a decoding back, and the WAV files it reads."""

import os
import struct
import sys

import numpy as np
import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "bench"))
import wer  # noqa: E402

from takes import write_wav  # noqa: E402


@pytest.mark.parametrize(
    "reference,hypothesis,errors",
    [
        ("the cat sat", "the cat sat", 0),
        ("the cat sat", "the bat sat", 1),  # a substitution
        ("the cat sat", "the sat", 1),  # a deletion
        ("the cat sat", "the cat sat down", 1),  # an insertion
        ("the cat sat", "", 3),
        ("", "a b", 2),
        ("a b c d", "b c d a", 2),  # order counts
    ],
)
def test_word_errors_are_the_edit_distance_over_words(reference, hypothesis, errors):
    assert wer.word_errors(reference, hypothesis) == errors


def test_a_looped_transcript_is_told_from_speech():
    assert wer.looped("ocular cea pe care o " + "care " * 40)
    assert not wer.looped("It is easy to tell the depth of the well. The juice of lemons makes fine punch.")
    assert not wer.looped("no no no")  # too short to tell


def test_wav_files_of_every_kind_it_meets(tmp_path):
    x = (np.sin(np.arange(1600) * 0.05) * 0.5).astype(np.float32)
    write_wav(tmp_path / "float.wav", x, 16000)
    y, rate = wer.read_wav(str(tmp_path / "float.wav"))
    assert rate == 16000 and np.array_equal(y, x)
    pcm = np.round(x * 32767).astype("<i2")
    fmt = struct.pack("<HHIIHH", 1, 1, 16000, 32000, 2, 16)
    body = pcm.tobytes()
    (tmp_path / "pcm.wav").write_bytes(b"RIFF" + struct.pack("<I", 36 + len(body)) + b"WAVE" + b"fmt " + struct.pack("<I", 16) + fmt
                                       + b"data" + struct.pack("<I", len(body)) + body)
    y, _ = wer.read_wav(str(tmp_path / "pcm.wav"))
    assert np.max(np.abs(y - x)) < 1e-4
    (tmp_path / "bad.wav").write_bytes(b"RIFF\0\0\0\0WAVEjunk")
    with pytest.raises(ValueError):
        wer.read_wav(str(tmp_path / "bad.wav"))
