# SPDX-License-Identifier: MIT
"""`import quelm`: the same samples as quelm-render for the same input and controls, streams that
give what one call gives, the room estimate as quelm-room decides it, and bad input refused with
an exception (never a crash or a silent wrong answer).

Run by the test command with QUELM_RENDER and QUELM_ROOM naming the built tools and the built
package on PYTHONPATH."""

import os
import subprocess
import sys
import threading

import numpy as np
import pytest

import quelm

from takes import ROOM, OnlyArray, OnlyDlpack, render_with_tool, reverberant_speech, write_wav


CASES = [  # rate, channels, keywords, quelm-render's arguments
    (44100, 1, dict(), ["--engine", "predict"]),  # the engine for speech unless told
    (48000, 2, dict(engine="classic", focus=80, room=1.1, start=90), ["--focus", "80", "--room", "1.1", "--start", "90"]),
    (96000, 1, dict(engine="classic", listen=True), ["--engine", "classic", "--listen", "on"]),
    (44100, 2, dict(engine="predict", focus=100), ["--engine", "predict", "--focus", "100"]),
    (48000, 1, dict(engine="predict", in_gain=3.5, trim=-2.0), ["--engine", "predict", "--in-gain", "3.5", "--trim", "-2"]),
    (96000, 2, dict(engine="predict", gain_match=True), ["--engine", "predict", "--gain-match", "on"]),
    (48000, 2, dict(engine="predict", offline=True), ["--engine", "predict", "--offline"]),
    (44100, 1, dict(engine="predict", offline=True, focus=70), ["--engine", "predict", "--offline", "--focus", "70"]),
    (48000, 1, dict(engine="classic", room="auto"), ["--room", "auto"]),
    (48000, 2, dict(engine="predict", room="auto"), ["--engine", "predict", "--room", "auto"]),
    (44100, 2, dict(engine="classic", bypass=True), ["--bypass", "on"]),
    (48000, 2, dict(engine="predict", link=False), ["--engine", "predict", "--link", "off"]),
    (16000, 2, dict(engine="predict"), ["--engine", "predict"]),  # speech corpora's rate: the engine works at 48 kHz
    (16000, 1, dict(engine="predict", offline=True), ["--engine", "predict", "--offline"]),
    (48000, 2, dict(voice_power="learnt"), ["--engine", "predict", "--voice-power", "learnt"]),
    (44100, 1, dict(offline=True, voice_power="learnt"), ["--engine", "predict", "--offline", "--voice-power", "learnt"]),
    (48000, 1, dict(voice_power="observed"), ["--engine", "predict", "--voice-power", "observed"]),
    (44100, 2, dict(offline=True, voice_power="observed"), ["--engine", "predict", "--offline", "--voice-power", "observed"]),
]


def test_link_is_on_by_default_and_changes_only_stereo_prediction(tmp_path):
    stereo = reverberant_speech(tmp_path, 48000, 2)
    linked, apart = (quelm.dereverb(stereo, 48000, engine="predict", link=on) for on in (True, False))
    assert np.array_equal(quelm.dereverb(stereo, 48000, engine="predict"), linked)
    assert not np.array_equal(linked, apart)
    mono = stereo[:, 0].copy()
    for keywords in (dict(engine="predict"), dict(engine="classic")):
        assert np.array_equal(quelm.dereverb(mono, 48000, link=True, **keywords), quelm.dereverb(mono, 48000, link=False, **keywords))
    classic = dict(engine="classic")  # Link changes nothing there
    assert np.array_equal(quelm.dereverb(stereo, 48000, link=True, **classic), quelm.dereverb(stereo, 48000, link=False, **classic))
    with pytest.raises(TypeError):
        quelm.dereverb(stereo, 48000, link="on")


@pytest.mark.parametrize("rate,channels,keywords,args", CASES)
def test_dereverb_equals_the_renderer_to_the_bit(tmp_path, rate, channels, keywords, args):
    audio = reverberant_speech(tmp_path, rate, channels)
    expected = render_with_tool(tmp_path, audio, rate, args)
    got = quelm.dereverb(audio, rate, **keywords)
    assert got.shape == audio.shape and got.dtype == np.float32
    assert np.array_equal(got, expected)
    assert not np.array_equal(got, audio) or keywords.get("bypass")


def test_streams_in_any_blocks_give_what_one_call_gives(tmp_path):
    audio = reverberant_speech(tmp_path, 48000, 2, seconds=3.0)
    whole = quelm.dereverb(audio, 48000, engine="predict", focus=90)
    rng = np.random.default_rng(7)
    for sizes in ([1, 7, 511, 513, 4096, 3], [48000 * 3], list(rng.integers(1, 3000, size=200))):
        stream = quelm.Processor(48000, 2, engine="predict", focus=90)
        parts, at, which = [], 0, 0
        while at < len(audio):
            n = int(sizes[which % len(sizes)])
            parts.append(stream.process(audio[at : at + n]))
            at, which = at + n, which + 1
        parts.append(stream.flush())
        assert all(p.shape[1] == 2 for p in parts)
        assert np.array_equal(np.concatenate(parts), whole), sizes
        assert stream.latency == quelm.LATENCY


def test_up_to_eight_microphones_predicted_together(tmp_path):
    mono = reverberant_speech(tmp_path, 16000, 1, seconds=3.0)
    # Four microphones: three hear the talk a little later each, the fourth is silent.
    mics = np.zeros((len(mono), 4), np.float32)
    for m, delay in enumerate((0, 5, 11)):
        mics[delay:, m] = mono[: len(mono) - delay] * np.float32(1.0 - 0.1 * m)
    linked = quelm.dereverb(mics, 16000, focus=90)
    assert linked.shape == mics.shape and linked.dtype == np.float32 and np.isfinite(linked).all()
    assert not linked[:, 3].any()  # nothing of the others leaks into a silent channel
    apart = quelm.dereverb(mics, 16000, focus=90, link=False)
    assert not np.array_equal(linked, apart)
    for m in range(3):  # apart, each is what it would be alone
        np.testing.assert_array_equal(apart[:, m], quelm.dereverb(np.ascontiguousarray(mics[:, m]), 16000, focus=90))
    passed = quelm.dereverb(mics, 16000, focus=0)  # Focus 0: the input, aligned (through the rate change at 16 kHz)
    assert 10 * np.log10(np.sum((passed - mics) ** 2) / np.sum(mics**2)) < -60
    np.testing.assert_array_equal(quelm.dereverb(np.ascontiguousarray(mics.T), 16000, channels_first=True, focus=90), linked.T)
    # Offline too: learnt from the whole recording, jointly where linked.
    offline = quelm.dereverb(mics, 16000, focus=90, offline=True)
    assert offline.shape == mics.shape and np.isfinite(offline).all() and not offline[:, 3].any()
    assert not np.array_equal(offline, linked)
    assert not np.array_equal(offline, quelm.dereverb(mics, 16000, focus=90, offline=True, link=False))
    passed = quelm.dereverb(mics, 16000, focus=0, offline=True)
    assert 10 * np.log10(np.sum((passed - mics) ** 2) / np.sum(mics**2)) < -60
    for keywords in (dict(engine="classic"), dict(trim=-3.0), dict(bypass=True)):
        with pytest.raises(ValueError):
            quelm.dereverb(mics, 16000, **keywords)
    with pytest.raises(ValueError):
        quelm.dereverb(np.zeros((100, 9), np.float32), 16000)


def test_the_learnt_voice_power_is_the_default_and_a_stream_can_change_it(tmp_path):
    audio = reverberant_speech(tmp_path, 48000, 1, seconds=2.0)
    whole = quelm.dereverb(audio, 48000, voice_power="learnt")
    observed = quelm.dereverb(audio, 48000, voice_power="observed")
    assert np.array_equal(whole, quelm.dereverb(audio, 48000))  # as in a new plug-in
    assert not np.array_equal(whole, observed)
    stream = quelm.Processor(48000, 1)
    out = np.concatenate([stream.process(audio[i:i + 700]) for i in range(0, len(audio), 700)] + [stream.flush()])
    np.testing.assert_array_equal(out, whole)
    # Changed between blocks, as a host automates it: the first second as heard, then learnt.
    stream = quelm.Processor(48000, 1, voice_power="observed")
    first = stream.process(audio[:48000])
    stream.voice_power = "learnt"
    out = np.concatenate([first, stream.process(audio[48000:]), stream.flush()])
    np.testing.assert_array_equal(out[:len(first)], observed[:len(first)])
    assert np.all(np.isfinite(out)) and not np.array_equal(out, observed)
    with pytest.raises(ValueError):
        quelm.Processor(48000, 1, engine="classic").set(voice_power="learnt")
    with pytest.raises(ValueError):
        stream.set(voice_power="heard")


def test_a_stream_takes_new_controls_between_blocks(tmp_path):
    # Focus 100, then 0 from the first second: before the change the stream plays what Focus 100
    # gives, some time after it what Focus 0 gives (the engine eases into a new Focus).
    audio = reverberant_speech(tmp_path, 48000, 1, seconds=3.0)
    strong, none = (quelm.dereverb(audio, 48000, focus=f) for f in (100, 0))
    stream = quelm.Processor(48000, 1, focus=100)
    first = stream.process(audio[:48000])
    stream.set(focus=0)
    assert stream.focus == 0 and stream.controls["focus"] == 0
    out = np.concatenate([first, stream.process(audio[48000:]), stream.flush()])
    np.testing.assert_array_equal(out[: len(first)], strong[: len(first)])
    later = 48000 + 24000
    assert np.max(np.abs(out[later:] - none[later:])) < 1e-4
    assert np.max(np.abs(out[later:] - strong[later:])) > 1e-2
    stream.room = 1.5
    assert stream.controls["room"] == 1.5
    with pytest.raises(ValueError):
        stream.set(room="auto")


def test_layouts_dtypes_and_untouched_inputs(tmp_path):
    audio = reverberant_speech(tmp_path, 48000, 2, seconds=2.0)
    reference = quelm.dereverb(audio, 48000, engine="predict")
    # torchaudio's and librosa's layout, through the explicit argument.
    planar = np.ascontiguousarray(audio.T)
    np.testing.assert_array_equal(quelm.dereverb(planar, 48000, channels_first=True, engine="predict"), reference.T)
    # Non-contiguous and read-only arrays are read where they lie and left as they were.
    wide = np.zeros((len(audio), 4), np.float32)
    wide[:, ::2] = audio
    view = wide[:, ::2]
    before = view.copy()
    view.flags.writeable = False
    np.testing.assert_array_equal(quelm.dereverb(view, 48000, engine="predict"), reference)
    np.testing.assert_array_equal(view, before)
    # float64 is taken at float32's precision; int16 and int32 at full scale.
    np.testing.assert_array_equal(quelm.dereverb(audio.astype(np.float64), 48000, engine="predict"), reference)
    ints = np.round(audio[:, 0] * 20000).astype(np.int16)
    np.testing.assert_array_equal(quelm.dereverb(ints, 48000), quelm.dereverb(ints.astype(np.float32) / 32768, 48000))
    wide_ints = ints.astype(np.int32) << 16
    np.testing.assert_array_equal(quelm.dereverb(wide_ints, 48000), quelm.dereverb(ints, 48000))


def test_array_likes_and_tensors_give_what_numpy_gives(tmp_path):
    audio = reverberant_speech(tmp_path, 48000, 2, seconds=1.0)
    reference = quelm.dereverb(audio, 48000, engine="predict")
    for wrapped in (OnlyDlpack(audio), OnlyArray(audio), audio.tolist()):
        out = quelm.dereverb(wrapped, 48000, engine="predict")
        assert type(out) is np.ndarray and out.dtype == np.float32
        np.testing.assert_array_equal(out, reference)
    mono = OnlyDlpack(np.ascontiguousarray(audio[:, 0]))
    np.testing.assert_array_equal(quelm.dereverb(mono, 48000, engine="predict"), quelm.dereverb(audio[:, 0], 48000, engine="predict"))
    stream = quelm.Processor(48000, 1, engine="predict")
    assert stream.process(mono).ndim == 1 and stream.flush().ndim == 1
    # Importing the module brings no tensor library with it.
    imported = subprocess.run(
        [sys.executable, "-c", "import sys, quelm; print('torch' in sys.modules)"], capture_output=True, text=True, check=True
    )
    assert imported.stdout.strip() == "False"

    torch = pytest.importorskip("torch")
    tensor = torch.from_numpy(np.ascontiguousarray(audio.T))  # (channels, frames), as torchaudio loads
    out = quelm.dereverb(tensor, 48000, channels_first=True, engine="predict")
    assert type(out) is np.ndarray
    np.testing.assert_array_equal(out, reference.T)
    np.testing.assert_array_equal(quelm.dereverb(tensor.double(), 48000, channels_first=True, engine="predict"), reference.T)
    np.testing.assert_array_equal(quelm.dereverb(tensor[0], 48000, engine="predict"), quelm.dereverb(audio[:, 0], 48000, engine="predict"))
    before = tensor.clone()
    quelm.dereverb(tensor, 48000, channels_first=True)
    assert torch.equal(tensor, before)  # read, never written


def test_bad_samples_count_as_silence(tmp_path):
    audio = reverberant_speech(tmp_path, 48000, 1, seconds=2.0)
    broken, zeroed = audio.copy(), audio.copy()
    broken[[100, 20000, 20001, 50000]] = [np.nan, np.inf, -np.inf, np.nan]
    zeroed[[100, 20000, 20001, 50000]] = 0.0
    for keywords in (dict(engine="classic"), dict(engine="predict"), dict(engine="predict", offline=True),
                     dict(bypass=True)):
        out = quelm.dereverb(broken, 48000, **keywords)
        assert np.all(np.isfinite(out)), keywords
        np.testing.assert_array_equal(out, quelm.dereverb(zeroed, 48000, **keywords))
    # A stream switched to bypass part way hands back no bad sample either.
    stream = quelm.Processor(48000, 1)
    first = stream.process(broken[:30000])
    stream.set(bypass=True)
    streamed = np.concatenate([first, stream.process(broken[30000:]), stream.flush()])
    assert np.all(np.isfinite(streamed))


@pytest.mark.parametrize(
    "audio,rate,keywords,error",
    [
        (np.zeros((100, 3), np.float32), 48000, {"engine": "classic"}, ValueError),  # three channels, classic
        (np.zeros((9, 100), np.float32), 48000, {"channels_first": True}, ValueError),  # nine
        (np.zeros((2, 100, 2), np.float32), 48000, {}, ValueError),  # 3-D
        (np.zeros(100, np.float32), 7999, {}, ValueError),
        (np.zeros(100, np.float32), 768001, {}, ValueError),
        (np.zeros(100, np.float32), float("nan"), {}, ValueError),
        (np.zeros(100, np.float32), "48000", {}, TypeError),
        (np.zeros(100, np.uint8), 48000, {}, TypeError),
        (np.zeros(100, np.complex64), 48000, {}, TypeError),
        (np.zeros(100, np.float32), 48000, {"focus": 101}, ValueError),
        (np.zeros(100, np.float32), 48000, {"focus": float("nan")}, ValueError),
        (np.zeros(100, np.float32), 48000, {"room": 0.1}, ValueError),
        (np.zeros(100, np.float32), 48000, {"room": "big"}, ValueError),
        (np.zeros(100, np.float32), 48000, {"start": 301}, ValueError),
        (np.zeros(100, np.float32), 48000, {"trim": -13}, ValueError),
        (np.zeros(100, np.float32), 48000, {"engine": "neural"}, ValueError),
        (np.zeros(100, np.float32), 48000, {"listen": 1}, TypeError),
        (np.zeros(100, np.float32), 48000, {"focus": "50"}, TypeError),
        (np.zeros(100, np.float32), 48000, {"wet": 0.5}, TypeError),
        (np.zeros(100, np.float32), 48000, {"offline": True, "engine": "classic"}, ValueError),  # offline is the prediction engine's
        (np.zeros(100, np.float32), 48000, {"voice_power": "learnt", "engine": "classic"}, ValueError),
        (np.zeros(100, np.float32), 48000, {"voice_power": True}, ValueError),
    ],
)
def test_bad_input_raises(audio, rate, keywords, error):
    with pytest.raises(error):
        quelm.dereverb(audio, rate, **keywords)


def test_empty_in_empty_out():
    for shape in [(0,), (0, 2)]:
        out = quelm.dereverb(np.zeros(shape, np.float32), 48000, engine="predict", room="auto")
        assert out.shape == shape and out.dtype == np.float32
    stream = quelm.Processor(48000, 2)
    assert stream.process(np.zeros((0, 2), np.float32)).shape == (0, 2)
    assert stream.flush().shape == (0, 2)
    with pytest.raises(ValueError):
        stream.process(np.zeros((10, 1), np.float32))


def test_the_room_estimate_decides_as_quelm_room(tmp_path):
    audio = reverberant_speech(tmp_path, 48000, 1, seconds=20.0, t60=0.8)
    write_wav(tmp_path / "e.wav", audio, 48000)
    line = subprocess.run([ROOM, "--estimate", str(tmp_path / "e.wav")], check=True, capture_output=True, text=True).stdout
    tool = line.strip().split("\t")[1]
    estimate = quelm.estimate_room(audio, 48000)
    if tool == "-":
        assert estimate.t60 is None and not estimate.trusted and estimate.why
    else:
        assert estimate.trusted and f"{estimate.t60:.2f}" == tool
        assert 0.5 < estimate.t60 < 1.1
    short = quelm.estimate_room(audio[:4800], 48000)
    assert short.t60 is None and not short.trusted and "decays" in short.why and short.room_to_use > 0


def test_threads_render_side_by_side(tmp_path):
    audio = reverberant_speech(tmp_path, 48000, 2, seconds=2.0)
    expected = quelm.dereverb(audio, 48000, engine="predict")
    results = [None] * 4

    def work(i):
        results[i] = quelm.dereverb(audio, 48000, engine="predict")

    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for r in results:
        np.testing.assert_array_equal(r, expected)


def test_version():
    assert quelm.__version__.count(".") == 2


def test_the_keywords_and_the_renderer_follow_the_plug_ins_parameter_table():
    # The table as the processor has it, pinned: IDs in host order, names, ranges, defaults, choices.
    table = {ident: rest for ident, *rest in quelm._quelm.parameters()}
    assert list(table) == ["amount", "room", "start", "trim", "listen", "inGain", "gainMatch", "bypass", "engine", "link", "voicePower"]
    assert table["engine"][3:] == [0.0, ["Classic", "Predict"]]
    assert table["voicePower"][3:] == [1.0, ["Observed", "Learnt"]]
    assert table["link"][3:] == [1.0, ["Off", "On"]]
    # The module's keywords take what the table allows, and refuse what lies just outside it.
    audio = np.zeros(4800, np.float32)
    for keyword, (ident, low, high) in quelm._NUMBERS.items():
        assert (low, high) == tuple(table[ident][1:3]), keyword
        for inside in (low, high):
            quelm.dereverb(audio, 48000, **{keyword: inside})
        for outside in (low - 0.01 * (high - low), high + 0.01 * (high - low)):
            with pytest.raises(ValueError):
                quelm.dereverb(audio, 48000, **{keyword: outside})
    # The renderer's usage text gives each control's range and default as the table does.
    usage = subprocess.run([os.environ["QUELM_RENDER"], "--help"], capture_output=True, text=True, check=True).stdout
    options = {"amount": "--focus", "room": "--room", "start": "--start", "inGain": "--in-gain", "trim": "--trim"}
    for ident, option in options.items():
        line = next(line for line in usage.splitlines() if line.strip().startswith(option + " "))
        name, low, high, default, _ = table[ident]
        assert f"{low:g} to {high:g}" in line and f"(default {default:g})" in line, line
    for ident, option in {"listen": "--listen", "gainMatch": "--gain-match", "bypass": "--bypass", "link": "--link"}.items():
        default = "on" if table[ident][3] > 0.5 else "off"
        text = usage[usage.index("  " + option + " "):]
        assert f"(default {default})" in text[:400], option
    for ident, option in {"engine": "--engine", "voicePower": "--voice-power"}.items():
        names = [n.lower() for n in table[ident][4]]
        text = usage[usage.index("  " + option + " "):]
        assert "|".join(names) in text.split("\n")[0], option
        assert f"(default {names[int(table[ident][3])]})" in text[:400], option
