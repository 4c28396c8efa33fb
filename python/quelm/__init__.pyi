# SPDX-License-Identifier: MIT
# The types of `import quelm` (the module's own docstrings say what each call does).
import os
from typing import Any, Literal, Optional, TypedDict, Union

import numpy as np
import numpy.typing as npt
from typing_extensions import Unpack

__version__: str
LATENCY: int
MAX_CHANNELS: int
SPEECH_ENGINE: str

Engine = Literal["classic", "predict"]
VoicePower = Literal["observed", "learnt"]
Seconds = Union[float, int]
Path = Union[str, os.PathLike[str]]

class _Common(TypedDict, total=False):
    engine: Engine
    voice_power: VoicePower
    focus: float
    start: float
    listen: bool
    in_gain: float
    trim: float
    gain_match: bool
    bypass: bool
    link: bool

class StreamControls(_Common, total=False):
    """What a stream takes, when it is made and between blocks: Room in seconds."""

    room: Seconds

class Controls(_Common, total=False):
    """What the calls on whole recordings and files take: Room may be "auto"."""

    room: Union[Seconds, Literal["auto"]]

def dereverb(
    audio: Any, sample_rate: float, *, channels_first: bool = ..., offline: bool = ..., **controls: Unpack[Controls]
) -> npt.NDArray[np.float32]: ...

class RenderError(RuntimeError):
    report: dict[str, Any]
    def __init__(self, report: dict[str, Any]) -> None: ...

class QuelmWarning(UserWarning): ...

def render_file(
    input: Path, output: Path, *, offline: bool = ..., force: bool = ..., **controls: Unpack[Controls]
) -> dict[str, Any]: ...
def read_input_list(list_file: Path, out_dir: Path, *, base: Optional[Path] = ...) -> list[tuple[str, str]]: ...

class RoomEstimate:
    t60: Optional[float]
    trusted: bool
    decays: int
    room_to_use: float
    why: str
    def __init__(self, t60: Optional[float], trusted: bool, decays: int, room_to_use: float, why: str = ...) -> None: ...

def estimate_room(audio: Any, sample_rate: float, *, channels_first: bool = ...) -> RoomEstimate: ...

class Processor:
    sample_rate: float
    channels: int
    channels_first: bool
    engine: Engine
    focus: float
    room: Seconds
    start: float
    listen: bool
    in_gain: float
    trim: float
    gain_match: bool
    bypass: bool
    link: bool
    voice_power: VoicePower
    def __init__(
        self, sample_rate: float, channels: int = ..., *, channels_first: bool = ..., **controls: Unpack[StreamControls]
    ) -> None: ...
    @property
    def latency(self) -> int: ...
    @property
    def controls(self) -> dict[str, Any]: ...
    def set(self, **controls: Unpack[StreamControls]) -> None: ...
    def process(self, block: Any) -> npt.NDArray[np.float32]: ...
    def flush(self) -> npt.NDArray[np.float32]: ...
    def reset(self) -> None: ...
