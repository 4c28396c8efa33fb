# SPDX-License-Identifier: MIT
"""ZA Quelm from Python: takes the room out of recorded voices, as the plug-in and
``quelm-render`` do, on numpy arrays.

    >>> import soundfile, quelm
    >>> audio, rate = soundfile.read("take.wav", dtype="float32")
    >>> dry = quelm.dereverb(audio, rate, engine="predict", focus=80, room="auto")

Arrays: numpy arrays and array-likes (``__array__``, the array interface, or ``__dlpack__`` on
the CPU: a torch tensor, for one; torch is never imported here), 1-D (mono) or 2-D as soundfile
gives them, (frames, channels); pass ``channels_first=True`` for the (channels, frames) layout
of torchaudio and librosa. One or two channels; with the prediction engine, live or offline, up to eight
(microphones of one room, predicted together where ``link`` is on: the engine alone, without the
gain stage, which takes two). float32 and float64 are taken as they are (full
scale 1.0); int16 and int32 are scaled to full scale (divided by 32768 and 2147483648); other
dtypes raise TypeError. Results are numpy float32 arrays, whatever the input's type, in the
input's shape and layout, aligned with it sample for sample (the plug-in's latency removed).
NaN and infinite samples count as silence, as in the plug-in. Input arrays are never written to.

Controls, as keywords in the units ``quelm-render`` takes, defaults as the plug-in's but one:
``dereverb`` and ``Processor`` use the prediction engine unless told otherwise (the best for
speech on our held-out voices, and what recognisers gain from; ``render_file`` renders as
``quelm-render`` does, with the plug-in's default, the classic engine):
``engine`` ("predict" or "classic"), ``focus`` (0-100 %), ``room`` (0.2-3 s, or "auto": estimated
from the audio itself, as ``quelm-render --room auto``), ``start`` (20-300 ms), ``listen``,
``in_gain`` (-24 to 24 dB), ``trim`` (-12 to 12 dB), ``gain_match``, ``bypass``, ``voice_power``
(with the prediction engine: "learnt", the default as in a new plug-in, weights its frames by the
voice's power as a small network trained on voices estimates it, live and offline; "observed" by
the power heard, as ``quelm-render --voice-power observed``),
``link`` (stereo, with the prediction engine: each channel predicted from both channels' past; on
by default, as in a new plug-in). A value out of range raises ValueError (nothing is clamped), as ``quelm-render``
refuses it.
"""

from __future__ import annotations

import json
import os
import threading
import warnings
from dataclasses import dataclass
from typing import Optional, Union

import numpy as np

from . import _quelm

__version__: str = _quelm.version
__all__ = ["dereverb", "Processor", "estimate_room", "RoomEstimate", "render_file", "RenderError", "read_input_list", "__version__"]

#: Samples the plug-in holds back; ``Processor.latency`` for streams.
LATENCY: int = _quelm.latency

_MIN_RATE, _MAX_RATE = 8000.0, 768000.0
#: The plug-in's parameters: ID -> (name, lowest, highest, default, choices), read from the
#: processor itself, so that the keywords' ranges and names are the plug-in's.
_PARAMETERS = {ident: rest for ident, *rest in _quelm.parameters()}


def _choices(ident: str) -> dict:
    """A choice parameter's names, lower case, to their values."""
    return {name.lower(): float(i) for i, name in enumerate(_PARAMETERS[ident][4])}


_ENGINES = _choices("engine")
_VOICE_POWERS = _choices("voicePower")
_NUMBERS = {  # keyword: (parameter ID, low, high)
    keyword: (ident, _PARAMETERS[ident][1], _PARAMETERS[ident][2])
    for keyword, ident in {"focus": "amount", "room": "room", "start": "start", "in_gain": "inGain", "trim": "trim"}.items()
}
_SWITCHES = {"listen": "listen", "gain_match": "gainMatch", "bypass": "bypass", "link": "link"}
#: The engine ``dereverb`` and ``Processor`` use where none is given.
SPEECH_ENGINE = "predict"


def _for_speech(controls: dict) -> dict:
    """The controls with the engine for speech where none is given."""
    return controls if "engine" in controls else {"engine": SPEECH_ENGINE, **controls}


def _controls(controls: dict, allow_auto: bool) -> tuple[dict, bool]:
    """Parameter values for the engine; whether Room is to be estimated."""
    values: dict = {}
    room_auto = False
    for key, value in controls.items():
        if key == "engine":
            if value not in _ENGINES:
                raise ValueError(f"engine must be 'classic' or 'predict', not {value!r}")
            values["engine"] = _ENGINES[value]
        elif key == "room" and isinstance(value, str):
            if value != "auto" or not allow_auto:
                what = "a number of seconds or 'auto'" if allow_auto else "a number of seconds"
                raise ValueError(f"room must be {what}, not {value!r}")
            room_auto = True
        elif key in _NUMBERS:
            ident, low, high = _NUMBERS[key]
            if isinstance(value, bool) or not isinstance(value, (int, float, np.integer, np.floating)):
                raise TypeError(f"{key} must be a number, not {type(value).__name__}")
            value = float(value)
            if not low <= value <= high:  # NaN fails too
                raise ValueError(f"{key} must lie between {low:g} and {high:g}, not {value!r}")
            values[ident] = value
        elif key == "voice_power":
            if not isinstance(value, str) or value not in _VOICE_POWERS:
                raise ValueError(f"voice_power must be 'observed' or 'learnt', not {value!r}")
            values["voicePower"] = _VOICE_POWERS[value]
        elif key in _SWITCHES:
            if not isinstance(value, (bool, np.bool_)):
                raise TypeError(f"{key} must be True or False, not {value!r}")
            values[_SWITCHES[key]] = 1.0 if value else 0.0
        else:
            raise TypeError(f"unknown control {key!r}")
    return values, room_auto


def _learnt_needs_predict(values: dict) -> None:
    if values.get("voicePower", 0.0) > 0.5 and values.get("engine", 0.0) < 0.5:
        raise ValueError("voice_power='learnt' works with engine='predict'")


def _rate(sample_rate) -> float:
    if isinstance(sample_rate, bool) or not isinstance(sample_rate, (int, float, np.integer, np.floating)):
        raise TypeError(f"sample_rate must be a number, not {type(sample_rate).__name__}")
    rate = float(sample_rate)
    if not _MIN_RATE <= rate <= _MAX_RATE:
        raise ValueError(f"sample_rate must lie between 8000 and 768000 Hz, not {sample_rate!r}")
    return rate


def _as_array(audio) -> np.ndarray:
    """Any array-like as a numpy array, without a copy where one is not needed: numpy arrays,
    objects with ``__array__`` or the array interface, and tensors of other libraries on the CPU
    through ``__dlpack__`` (a torch tensor among them: torch itself is never imported)."""
    if isinstance(audio, np.ndarray):
        return audio
    if hasattr(audio, "__dlpack__") and hasattr(np, "from_dlpack"):
        try:
            return np.from_dlpack(audio)
        except (TypeError, BufferError, RuntimeError) as error:
            if not hasattr(audio, "__array__"):  # a tensor on a device: say so, where numpy cannot read it
                raise TypeError(f"audio must be readable on the CPU ({type(audio).__name__}: {error})") from error
    return np.asarray(audio)


def _float32(audio) -> np.ndarray:
    """The samples as float32 at full scale 1.0, without a copy where they already are."""
    array = _as_array(audio)
    if array.dtype == np.float32:
        return array
    if array.dtype == np.float64:
        return array.astype(np.float32)
    if array.dtype == np.int16:
        return array.astype(np.float32) / np.float32(32768.0)
    if array.dtype == np.int32:
        return (array.astype(np.float64) / 2147483648.0).astype(np.float32)
    raise TypeError(f"audio must be float32, float64, int16 or int32, not {array.dtype}")


#: The most microphones ``dereverb`` predicts together (three and more: the prediction engine).
MAX_CHANNELS = 8
# What the prediction engine on its own is given past two channels (the gain stage is the
# processor's, which takes one or two).
_MANY_CHANNEL_CONTROLS = {"engine", "focus", "room", "start", "listen", "link", "voice_power"}


def _planar(audio, channels_first: bool, most: int = 2) -> np.ndarray:
    """A (channels, frames) float32 view (a copy only where the dtype needs one)."""
    array = _float32(audio)
    if array.ndim == 1:
        planar = array[np.newaxis, :]
    elif array.ndim == 2:
        planar = array if channels_first else array.T
    else:
        raise ValueError(f"audio must be 1-D (mono) or 2-D, not {array.ndim}-D")
    if not 1 <= planar.shape[0] <= most:
        layout = "(channels, frames)" if channels_first else "(frames, channels)"
        allowed = "1 or 2" if most == 2 else f"1 to {most}"
        raise ValueError(f"audio must have {allowed} channels, not {planar.shape[0]} (read as {layout})")
    return planar


def _room_auto(planar: np.ndarray, rate: float, values: dict) -> None:
    estimate = estimate_room(planar, rate, channels_first=True)
    classic = values.get("engine", 0.0) < 0.5
    guess = estimate.t60 if estimate.trusted else estimate.room_to_use
    values["room"] = _quelm.room_for(guess, estimate.trusted, classic)


def dereverb(audio, sample_rate, *, channels_first: bool = False, offline: bool = False, **controls) -> np.ndarray:
    """The whole recording with the room taken out: the samples ``quelm-render`` writes (as 32-bit
    float) for the same samples and controls, to the bit (the engine given, the prediction engine
    where none is: ``quelm-render --engine predict``).

    ``offline=True`` (with the prediction engine) learns the room from the whole recording ahead of
    the render, as ``quelm-render --offline``; it takes out more, and costs more.
    """
    rate = _rate(sample_rate)
    values, room_auto = _controls(_for_speech(controls), allow_auto=True)
    if offline and values.get("engine", 0.0) < 0.5:
        raise ValueError("offline works with engine='predict'")
    _learnt_needs_predict(values)
    array = _as_array(audio)
    one_d = array.ndim == 1
    planar = _planar(array, channels_first, most=MAX_CHANNELS)
    many = planar.shape[0] > 2
    if many:
        if values.get("engine", 0.0) < 0.5:
            raise ValueError("three channels or more go with engine='predict'")
        others = set(controls) - _MANY_CHANNEL_CONTROLS
        if others:
            raise ValueError(f"with three channels or more, {', '.join(sorted(others))} cannot be set (the gain stage takes two)")
    out_planar = np.empty(planar.shape, dtype=np.float32)
    if planar.shape[1] > 0:
        if room_auto:
            _room_auto(planar[:2], rate, values)
        if many:
            _quelm.predict_many(planar, out_planar, rate, values, bool(offline))
        else:
            _quelm.render(planar, out_planar, rate, values, bool(offline))
    if one_d:
        return out_planar[0]
    return out_planar if channels_first else np.ascontiguousarray(out_planar.T)


class RenderError(RuntimeError):
    """A file that could not be rendered; ``report`` is its report line (a dict), as
    ``quelm-render --report`` writes it."""

    def __init__(self, report: dict):
        super().__init__(f"{report.get('input')}: {report.get('reason')}")
        self.report = report


class QuelmWarning(UserWarning):
    """What ``quelm-render`` prints as a warning (a damaged file rendered, an unsure room)."""


def render_file(input, output, *, offline: bool = False, force: bool = False, **controls) -> dict:
    """Renders one audio file as ``quelm-render INPUT OUTPUT`` does: the same formats, metadata and
    checks, the output written beside itself under a temporary name and moved into place whole
    (never over an existing file unless ``force``; missing folders are made). Returns the report
    line ``quelm-render --report`` would write for it, as a dict (``status`` is "rendered" or
    "skipped"); raises RenderError (with that line) where the file cannot be rendered. Controls as
    for ``dereverb``, ``room="auto"`` included."""
    values, room_auto = _controls(controls, allow_auto=True)
    if offline and values.get("engine", 0.0) < 0.5:
        raise ValueError("offline works with engine='predict'")
    _learnt_needs_predict(values)
    rendered, line, said = _quelm.render_file(
        os.path.abspath(os.fspath(input)), os.path.abspath(os.fspath(output)), values, room_auto, bool(offline), bool(force)
    )
    for message in said:
        warnings.warn(message.removeprefix("warning: "), QuelmWarning, stacklevel=2)
    report = json.loads(line)
    if report.get("status") not in ("rendered", "skipped"):
        raise RenderError(report)
    return report


def read_input_list(list_file, out_dir, *, base=None) -> list:
    """The (input, output) paths of a list as ``quelm-render --out-dir OUT_DIR --inputs LIST``
    reads it: one path a line, relative paths from ``base`` or else from the list's folder, every
    input inside that folder, its output at the same relative path under ``out_dir``. Raises
    ValueError where quelm-render would refuse the list."""
    return _quelm.read_input_list(
        os.path.abspath(os.fspath(list_file)), None if base is None else os.path.abspath(os.fspath(base)), os.path.abspath(os.fspath(out_dir))
    )


@dataclass(frozen=True)
class RoomEstimate:
    """What ``estimate_room`` heard. ``t60``: the room's decay time in seconds, None where the
    recording holds too little decaying sound to be sure (then ``why`` says why); ``trusted``:
    whether ``t60`` is given; ``decays``: the free decays heard; ``room_to_use``: the Room a tool
    that must choose one takes all the same (what ``quelm-render --room auto`` uses then)."""

    t60: Optional[float]
    trusted: bool
    decays: int
    room_to_use: float
    why: str = ""


def estimate_room(audio, sample_rate, *, channels_first: bool = False) -> RoomEstimate:
    """The room's decay time (T60), as ``quelm-room --estimate`` decides it."""
    rate = _rate(sample_rate)
    planar = _planar(audio, channels_first)
    t60, why, room_to_use, decays = _quelm.estimate(planar, rate)
    return RoomEstimate(t60=t60, trusted=t60 is not None, decays=decays, room_to_use=room_to_use, why=why)


class Processor:
    """A stream: feed blocks of any size, get back what is ready, aligned with the input (the
    first ``latency`` samples are held back until more comes or ``flush()``). The blocks of one
    stream give together the samples one ``dereverb`` call gives for the whole, whatever their
    sizes. Controls can change between blocks (``set(...)`` or the attributes); they apply from
    the engine's next 512-sample block. Room must be a number here. One thread at a time."""

    def __init__(self, sample_rate, channels: int = 1, *, channels_first: bool = False, **controls):
        self.sample_rate = _rate(sample_rate)
        if channels not in (1, 2):
            raise ValueError(f"channels must be 1 or 2, not {channels!r}")
        self.channels = int(channels)
        self.channels_first = bool(channels_first)
        controls = _for_speech(controls)
        values, _ = _controls(controls, allow_auto=False)
        _learnt_needs_predict(values)
        self._controls = dict(controls)
        self._stream = _quelm.Stream(self.sample_rate, self.channels, values)
        self._lock = threading.Lock()
        self._one_d = self.channels == 1

    @property
    def latency(self) -> int:
        """Samples held back: what ``flush()`` returns when nothing else is pending."""
        return self._stream.latency

    def set(self, **controls) -> None:
        """Changes controls between blocks."""
        values, _ = _controls(controls, allow_auto=False)
        with self._lock:
            _learnt_needs_predict(_controls({**self._controls, **controls}, allow_auto=False)[0])
            self._stream.set(values)
            self._controls.update(controls)

    @property
    def controls(self) -> dict:
        return dict(self._controls)

    def _shape(self, planar: np.ndarray, one_d: bool) -> np.ndarray:
        if one_d:
            return planar[0]
        return planar if self.channels_first else np.ascontiguousarray(planar.T)

    def process(self, block) -> np.ndarray:
        """What comes out for ``block`` (and any held back before it), as many frames as are ready."""
        array = _as_array(block)
        planar = _planar(array, self.channels_first)
        if planar.shape[0] != self.channels:
            raise ValueError(f"this stream has {self.channels} channel(s), the block {planar.shape[0]}")
        with self._lock:
            out = self._stream.process(planar)
            self._one_d = array.ndim == 1
        return self._shape(out, self._one_d)

    def flush(self) -> np.ndarray:
        """The rest of the output; the stream then starts afresh, with the same controls."""
        with self._lock:
            out = self._stream.flush()
            return self._shape(out, self._one_d)

    def reset(self) -> None:
        """Drops what is pending and everything learnt: a fresh start, with the same controls."""
        with self._lock:
            self._stream.reset()

    # Whether the last block came 1-D (flush answers in the same form).
    _one_d = False

    def __repr__(self) -> str:
        settings = ", ".join(f"{k}={v!r}" for k, v in self._controls.items())
        return f"quelm.Processor({self.sample_rate:g}, {self.channels}{', ' if settings else ''}{settings})"


def _add_control_attributes():
    for name in ["engine", "voice_power", *_NUMBERS, *_SWITCHES]:

        def getter(self, name=name):
            return self._controls.get(name)

        def setter(self, value, name=name):
            self.set(**{name: value})

        setattr(Processor, name, property(getter, setter, doc=f"The {name} control (set between blocks)."))


_add_control_attributes()
