# SPDX-License-Identifier: MIT
"""The built VST3 bundle in pedalboard, the Python host speech-data engineers know: it loads, its
engine and every control are reachable by name, and what it makes of a take equals what
quelm-render writes as 32-bit float, after pedalboard's own latency handling, for both engines,
mono and stereo.

Run by tests/pedalboard_test.sh in a virtual environment with pedalboard from PyPI;
QUELM_VST3 names the bundle, QUELM_RENDER and QUELM_ROOM the built tools."""

import os
import sys

import numpy as np
import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "python"))
from takes import render_with_tool, reverberant_speech  # noqa: E402  (the module tests' takes)

pedalboard = pytest.importorskip("pedalboard")
BUNDLE = os.environ.get("QUELM_VST3", "build/plugin/ZAQuelm_artefacts/Release/VST3/ZA Quelm.vst3")


@pytest.fixture(scope="module")
def plugin():
    return pedalboard.load_plugin(BUNDLE)


def test_every_control_by_name(plugin):
    assert plugin.name == "ZA Quelm"
    names = set(plugin.parameters)
    assert {"engine", "focus", "room_s", "start_ms", "listen", "input_gain_db", "output_db", "gain_match", "bypass", "link", "voice_power"} <= names
    assert plugin.voice_power == "Learnt"  # a new instance's
    assert plugin.reported_latency_samples == 2048
    for name, value in [("engine", "Predict"), ("focus", 80.0), ("room_s", 1.1), ("start_ms", 90.0), ("listen", True),
                        ("input_gain_db", 3.5), ("output_db", -2.0), ("gain_match", True), ("link", False), ("voice_power", "Observed")]:
        setattr(plugin, name, value)
        assert getattr(plugin, name) == pytest.approx(value) if isinstance(value, float) else getattr(plugin, name) == value
    plugin.engine = "Classic"
    assert plugin.engine == "Classic"


CASES = [  # rate, channels, the plug-in's controls, quelm-render's arguments
    (48000, 1, dict(engine="Classic", focus=60.0), ["--engine", "classic", "--focus", "60"]),
    (48000, 2, dict(engine="Classic", room_s=1.1), ["--engine", "classic", "--room", "1.1"]),
    (48000, 1, dict(engine="Predict", focus=100.0), ["--engine", "predict", "--focus", "100"]),
    (44100, 2, dict(engine="Predict", start_ms=90.0), ["--engine", "predict", "--start", "90"]),
    (16000, 2, dict(engine="Predict", link=False), ["--engine", "predict", "--link", "off"]),
    (48000, 1, dict(engine="Predict", voice_power="Observed"), ["--engine", "predict", "--voice-power", "observed"]),
]


@pytest.mark.parametrize("rate,channels,controls,args", CASES)
def test_pedalboard_renders_what_quelm_render_writes(tmp_path, rate, channels, controls, args):
    plugin = pedalboard.load_plugin(BUNDLE)
    for name, value in controls.items():
        setattr(plugin, name, value)
    audio = reverberant_speech(tmp_path, rate, channels, seconds=3.0)
    expected = render_with_tool(tmp_path, audio, rate, args)
    # pedalboard takes (channels, frames) and removes the latency the plug-in reports.
    planar = np.ascontiguousarray((audio[np.newaxis, :] if channels == 1 else audio.T).astype(np.float32))
    got = plugin(planar, rate, buffer_size=512)
    got = got[0] if channels == 1 else got.T
    assert got.shape == expected.shape
    difference = np.max(np.abs(got - expected))
    assert difference <= 1e-6, f"largest difference {difference:.3g}"
