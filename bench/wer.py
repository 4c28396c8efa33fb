# SPDX-License-Identifier: MIT
"""Word errors of a speech recogniser before and after an engine: quelm_quality --write DIR leaves
each material's dry signal (NAME.dry.wav) and, per room, the reverberant and processed ones
(NAME.KIND-T60.reverb.wav, NAME.KIND-T60.out.wav, mono at 16 kHz). Each is transcribed, and the
word error rate of the reverberant and of the processed signal is taken against the recogniser's
own transcript of the dry one (and against NAME.txt beside it, where the material has a text).

    python3 bench/wer.py [--models M,...] [--jobs N] [--cache FILE] [--json FILE] LABEL=DIR ...

Recognisers come from the model hub by name through transformers: Whisper models
(openai/whisper-tiny, the default, openai/whisper-base, ...) and CTC models
(facebook/wav2vec2-base-960h). Whisper finds each material's language on its dry signal and is
held to it for the rooms; an English-only CTC model is scored on the material the first Whisper
model of the run hears as English (on all material where the run has no Whisper model).
Transcripts are normalised as Whisper's evaluations do (case, punctuation, spelling, numbers for
English). A Whisper transcript that falls into a loop (one word a hundred times) is decoded again
without repeats, as Whisper's own check would redo it. A model that cannot be had is a message
and exit status 3.
"""

import argparse
import collections
import hashlib
import json
import multiprocessing
import os
import re
import struct
import sys
import zlib

import numpy as np

MISSING_MODEL = 3


def read_wav(path):
    """Mono float samples and the rate of a PCM or float WAV file (the first channel)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError(f"{path}: not a WAV file")
    fmt = samples = None
    i = 12
    while i + 8 <= len(data):
        kind, size = data[i:i + 4], struct.unpack("<I", data[i + 4:i + 8])[0]
        body = data[i + 8:i + 8 + size]
        if kind == b"fmt " and len(body) >= 16:
            fmt = struct.unpack("<HHIIHH", body[:16])
            if fmt[0] == 0xFFFE and len(body) >= 26:  # extensible: the sub-format's tag
                fmt = (struct.unpack("<H", body[24:26])[0],) + fmt[1:]
        elif kind == b"data":
            samples = body
        i += 8 + size + (size & 1)
    if fmt is None or samples is None:
        raise ValueError(f"{path}: no format or no samples")
    tag, channels, rate, _, _, bits = fmt
    types = {(3, 32): np.float32, (1, 16): np.int16, (1, 32): np.int32}
    if (tag, bits) not in types or channels < 1:
        raise ValueError(f"{path}: {bits}-bit samples of format {tag} are not read here")
    usable = len(samples) // (bits // 8 * channels) * (bits // 8 * channels)
    x = np.frombuffer(samples[:usable], dtype=types[(tag, bits)]).reshape(-1, channels)[:, 0]
    scale = {np.float32: 1.0, np.int16: 1.0 / 32768, np.int32: 1.0 / 2147483648}[types[(tag, bits)]]
    return x.astype(np.float32) * np.float32(scale), rate


def word_errors(reference, hypothesis):
    """Substitutions, deletions and insertions that turn the reference's words into the hypothesis's."""
    ref, hyp = reference.split(), hypothesis.split()
    row = list(range(len(hyp) + 1))
    for i, r in enumerate(ref, 1):
        previous, row[0] = row[0], i
        for j, h in enumerate(hyp, 1):
            previous, row[j] = row[j], min(row[j] + 1, row[j - 1] + 1, previous + (r != h))
    return row[-1]


def looped(text):
    """Whether a transcript has fallen into a loop ("care care care ..."): Whisper's own failure
    check, a text that compresses more than 2.4 times. Such a decoding is redone with no
    three words repeated (deterministic, where Whisper samples again), for every signal alike."""
    data = text.encode()
    return len(data) > 24 and len(data) / len(zlib.compress(data)) > 2.4


class Recogniser:
    """One model from the hub, loaded on first use, transcribing 16 kHz mono audio."""

    def __init__(self, name):
        self.name = name
        self.whisper = "whisper" in name.lower()
        self.model = self.processor = None

    def load(self):
        if self.model is not None:
            return
        import warnings

        import torch  # noqa: F401  (the framework the models run on)
        import transformers

        transformers.logging.set_verbosity_error()
        warnings.filterwarnings("ignore", module="transformers")

        if self.whisper:
            self.processor = transformers.WhisperProcessor.from_pretrained(self.name)
            self.model = transformers.WhisperForConditionalGeneration.from_pretrained(self.name).eval()
        else:
            # Debian's torch 1.13 cannot import its distributed training package under Python 3.11
            # (a dataclass with a mutable default), which transformers' CTC models ask, in
            # inference too, whether they are sharded by: they are not.
            import transformers.models.wav2vec2.modeling_wav2vec2 as wav2vec2

            if hasattr(wav2vec2, "is_fsdp_managed_module"):
                wav2vec2.is_fsdp_managed_module = lambda module: False
            self.processor = transformers.AutoProcessor.from_pretrained(self.name)
            self.model = transformers.AutoModelForCTC.from_pretrained(self.name).eval()

    def language(self, audio):
        """The language Whisper hears in the audio, as its code ("en")."""
        import torch

        self.load()
        features = self.processor(audio, sampling_rate=16000, return_tensors="pt").input_features
        with torch.no_grad():
            token = self.model.detect_language(features)[0]
        return self.processor.tokenizer.decode(token).strip("<|>")

    def transcribe(self, audio, language=None):
        import torch

        self.load()
        with torch.no_grad():
            if self.whisper:
                # Whisper hears 30 s at a time: longer material is taken in 30-s pieces.
                texts = []
                for start in range(0, max(len(audio), 1), 30 * 16000):
                    piece = audio[start:start + 30 * 16000]
                    features = self.processor(piece, sampling_rate=16000, return_tensors="pt").input_features
                    ids = self.model.generate(features, language=language, task="transcribe")
                    text = self.processor.batch_decode(ids, skip_special_tokens=True)[0]
                    if looped(text):  # decoded again, as Whisper's own check would have it, without sampling
                        ids = self.model.generate(features, language=language, task="transcribe", no_repeat_ngram_size=3)
                        text = self.processor.batch_decode(ids, skip_special_tokens=True)[0]
                    texts.append(text)
                return " ".join(texts)
            inputs = self.processor(audio, sampling_rate=16000, return_tensors="pt")
            logits = self.model(inputs.input_values).logits
            return self.processor.batch_decode(logits.argmax(dim=-1))[0]


def normaliser():
    """Whisper's text normalisers: the English one (spelling, numbers) and the basic one."""
    from transformers.models.whisper.english_normalizer import BasicTextNormalizer, EnglishTextNormalizer

    spelling = {}
    try:
        import transformers

        spelling = transformers.WhisperTokenizer.from_pretrained("openai/whisper-tiny").english_spelling_normalizer or {}
    except Exception:  # the spelling table only refines the English normaliser
        pass
    english, basic = EnglishTextNormalizer(spelling), BasicTextNormalizer()
    return lambda text, language: re.sub(r"\s+", " ", (english if language == "en" else basic)(text)).strip()


_workers = {}


def _job(job):
    """In a worker: (model, path, language or "?" to find it) -> (key, text, language)."""
    model, path, language = job
    torch_threads = int(os.environ.get("QUELM_WER_THREADS", "2"))
    import torch

    torch.set_num_threads(torch_threads)
    recogniser = _workers.setdefault(model, Recogniser(model))
    audio, rate = read_wav(path)
    if rate != 16000:
        raise ValueError(f"{path}: {rate} Hz (the recognisers take 16 kHz)")
    found = recogniser.language(audio) if language == "?" else language
    return (model, digest(path)), recogniser.transcribe(audio, found), found


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha1(f.read()).hexdigest()


ROOM = re.compile(r"^(?P<name>.+)\.(?P<kind>exp|box)-(?P<t60>[0-9.]+)\.(?P<which>reverb|out)\.wav$")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("sets", nargs="+", metavar="LABEL=DIR")
    parser.add_argument("--models", default="openai/whisper-tiny")
    parser.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2) // 2))
    parser.add_argument("--cache", help="transcripts kept here between runs (JSON), keyed by model and file contents")
    parser.add_argument("--json", help="the figures written here as well")
    args = parser.parse_args()
    models = [m for m in args.models.split(",") if m]

    try:
        for model in models:  # fetched once here, so that a missing one is one clear message
            Recogniser(model).load()
    except Exception as error:  # no network, no such model, no transformers: said plainly
        print(f"wer.py: cannot load the recogniser {model}: {type(error).__name__}: {str(error).splitlines()[0] if str(error) else ''}",
              file=sys.stderr)
        return MISSING_MODEL

    sets = []
    for entry in args.sets:
        label, _, folder = entry.partition("=")
        if not folder:
            label, folder = os.path.basename(os.path.normpath(entry)), entry
        rooms = collections.defaultdict(dict)  # name -> (kind, t60) -> which -> path
        for file in sorted(os.listdir(folder)):
            m = ROOM.match(file)
            if m and os.path.exists(os.path.join(folder, m["name"] + ".dry.wav")):
                rooms[m["name"]].setdefault((m["kind"], float(m["t60"])), {})[m["which"]] = os.path.join(folder, file)
        if not rooms:
            print(f"wer.py: nothing to score in {folder} (quelm_quality --write DIR writes it)", file=sys.stderr)
            return 1
        sets.append((label, folder, rooms))

    cache = {}
    if args.cache and os.path.exists(args.cache):
        with open(args.cache) as f:
            cache = {tuple(k.split("|")): tuple(v) for k, v in json.load(f).items()}

    def run(jobs):
        keys = {}
        todo, queued = [], set()
        for job in jobs:
            key = (job[0], digest(job[1]))
            keys[job] = key
            # A looped transcript kept from before the loop check (whose entries have no third field).
            stale = key in cache and len(cache[key]) < 3 and "whisper" in job[0].lower() and looped(cache[key][0])
            if (key not in cache or stale) and key not in queued:  # the same signal under another name: once
                todo.append(job)
                queued.add(key)
        if todo:
            print(f"wer.py: {len(todo)} transcriptions", file=sys.stderr, flush=True)
            if args.jobs > 1 and len(todo) > 1:
                with multiprocessing.get_context("spawn").Pool(min(args.jobs, len(todo))) as pool:
                    results = pool.map(_job, todo, chunksize=1)
            else:
                results = [_job(job) for job in todo]
            for key, text, language in results:
                cache[key] = (text, language, "checked")
            if args.cache:
                with open(args.cache, "w") as f:
                    json.dump({"|".join(k): v for k, v in cache.items()}, f)
        return {job: cache[keys[job]] for job in jobs}

    whispers = [m for m in models if "whisper" in m.lower()]
    # The dry signals first: their transcripts are the references, their language holds the rest.
    dry = {}
    for _, folder, rooms in sets:
        for name in rooms:
            dry[(folder, name)] = os.path.join(folder, name + ".dry.wav")
    heard = run([(m, path, "?" if "whisper" in m.lower() else None) for path in dry.values() for m in models])
    languages = {}
    for key, path in dry.items():
        languages[key] = heard[(whispers[0], path, "?")][1] if whispers else "en"

    def scored(model, key):
        return "whisper" in model.lower() or languages[key] == "en"

    jobs = []
    for _, folder, rooms in sets:
        for name, conditions in rooms.items():
            for files in conditions.values():
                for path in files.values():
                    for m in models:
                        if scored(m, (folder, name)):
                            language = heard[(m, dry[(folder, name)], "?")][1] if "whisper" in m.lower() else None
                            jobs.append((m, path, language))
    heard.update(run(jobs))

    normalise = normaliser()
    figures = []
    for label, folder, rooms in sets:
        for model in models:
            tally = collections.defaultdict(lambda: collections.Counter())
            for name, conditions in rooms.items():
                key = (folder, name)
                if not scored(model, key):
                    continue
                language = languages[key]
                dry_path = dry[key]
                reference = normalise(heard[(model, dry_path, "?" if "whisper" in model.lower() else None)][0], language)
                text_file = os.path.join(folder, name + ".txt")
                text = normalise(open(text_file).read(), language) if os.path.exists(text_file) else None
                if text is not None:
                    tally[("all", "all")]["dry text errors"] += word_errors(text, reference)
                    tally[("all", "all")]["dry text words"] += len(text.split())
                for (kind, t60), files in conditions.items():
                    for which, path in files.items():
                        hyp_language = heard[(model, dry_path, "?")][1] if "whisper" in model.lower() else None
                        hypothesis = normalise(heard[(model, path, hyp_language)][0], language)
                        for group in ((kind, t60), ("all", t60), ("all", "from 0.6") if t60 >= 0.6 else None, ("all", "all")):
                            if group is None:
                                continue
                            t = tally[group]
                            t[which + " errors"] += word_errors(reference, hypothesis)
                            t[which + " words"] += len(reference.split())
                            if text is not None:
                                t[which + " text errors"] += word_errors(text, hypothesis)
                                t[which + " text words"] += len(text.split())
            if not tally:
                continue
            print(f"\n== {label}: {model} (word errors against its own transcript of the dry signal, %)")
            print(f"{'room':<5} {'T60':>8} {'words':>6} | {'reverb':>6} {'out':>6} {'change':>7}")

            def order(group):
                kind, t60 = group
                return (kind == "all", kind, 9.0 if t60 == "all" else 8.0 if t60 == "from 0.6" else t60)

            for group in sorted(tally, key=order):
                t = tally[group]
                rate = {w: 100.0 * t[w + " errors"] / t[w + " words"] if t[w + " words"] else None for w in ("reverb", "out")}
                change = None
                if rate["out"] is not None and rate["reverb"]:
                    change = (rate["out"] - rate["reverb"]) / rate["reverb"] * 100.0
                t60 = group[1] if isinstance(group[1], str) else f"{group[1]:.1f} s"

                def shown(x, form):
                    return "-".rjust(len(format(0.0, form))) if x is None else format(x, form)

                line = (f"{group[0]:<5} {t60:>8} {t['reverb words']:>6} | {shown(rate['reverb'], '6.1f')} {shown(rate['out'], '6.1f')} "
                        f"{shown(change, '+6.0f')}%")
                row = {"set": label, "model": model, "room": group[0], "t60": group[1], "words": t["reverb words"],
                       "reverb": rate["reverb"], "out": rate["out"], "change": change}
                if t["reverb text words"]:
                    text_rate = {w: 100.0 * t[w + " text errors"] / max(t[w + " text words"], 1) for w in ("reverb", "out")}
                    line += f" | text: reverb {text_rate['reverb']:.1f} out {text_rate['out']:.1f}"
                    row.update({"text reverb": text_rate["reverb"], "text out": text_rate["out"]})
                    if t["dry text words"]:
                        row["text dry"] = 100.0 * t["dry text errors"] / t["dry text words"]
                        line += f" dry {row['text dry']:.1f}"
                print(line)
                figures.append(row)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(figures, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
