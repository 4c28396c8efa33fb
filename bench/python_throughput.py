#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The Python module's throughput against quelm-render's on the same files, both engines:
audio hours per core-hour with one thread (one file after another), and how much faster two
threads render two files at a time; then two and eight microphones at 16 kHz, linked, live and
offline (the first file as each microphone).

    PYTHONPATH=build/python /usr/bin/python3 bench/python_throughput.py build/tools/quelm-render FILE...

The files are read into memory first (through sox, as float32); the renderer reads and writes
them itself, with --jobs 1, and its figure is the one quelm-render --check gives."""

import json
import os
import subprocess
import sys
import tempfile
import threading
import time

import numpy as np

import quelm


def load(path):
    info = subprocess.run(["soxi", "-r", path], check=True, capture_output=True, text=True).stdout
    channels = int(subprocess.run(["soxi", "-c", path], check=True, capture_output=True, text=True).stdout)
    raw = subprocess.run(["sox", path, "-t", "f32", "-"], check=True, capture_output=True).stdout
    audio = np.frombuffer(raw, dtype=np.float32).reshape(-1, channels)
    return (audio[:, 0] if channels == 1 else audio), float(info)


def module_rate(arrays, engine, threads):
    """Audio seconds per wall second."""
    audio_seconds = sum(len(a) / r for a, r in arrays)
    queue = list(arrays)
    lock = threading.Lock()

    def work():
        while True:
            with lock:
                if not queue:
                    return
                audio, rate = queue.pop()
            quelm.dereverb(audio, rate, engine=engine, focus=80, room=0.7)

    began = time.perf_counter()
    workers = [threading.Thread(target=work) for _ in range(threads)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    return audio_seconds / (time.perf_counter() - began)


def renderer_rate(render, files, engine):
    """quelm-render --check's figure (audio over the time the renders took), --jobs 1."""
    with tempfile.TemporaryDirectory() as folder:
        listing = os.path.join(folder, "list.txt")
        with open(listing, "w") as f:
            f.writelines(os.path.abspath(p) + "\n" for p in files)
        report = os.path.join(folder, "report.jsonl")
        base = os.path.commonpath([os.path.abspath(p) for p in files])
        subprocess.run(
            [render, "--quiet", "--jobs", "1", "--engine", engine, "--focus", "80", "--room", "0.7", "--out-dir",
             os.path.join(folder, "out"), "--inputs", listing, "--base", base, "--report", report],
            check=True,
        )
        lines = [json.loads(line) for line in open(report)]
        return sum(e["audio_seconds"] for e in lines) / sum(e["seconds_taken"] for e in lines)


def microphones_rate(path, count, offline):
    """Times real time for `count` microphones at 16 kHz (the file's first channel, each
    microphone a few samples later and a little quieter), linked, one thread."""
    raw = subprocess.run(["sox", path, "-r", "16000", "-c", "1", "-t", "f32", "-"], check=True, capture_output=True).stdout
    mono = np.frombuffer(raw, dtype=np.float32)
    mics = np.zeros((len(mono), count), np.float32)
    for m in range(count):
        mics[2 * m:, m] = mono[: len(mono) - 2 * m] * np.float32(1.0 - 0.05 * m)
    began = time.perf_counter()
    quelm.dereverb(mics, 16000, engine="predict", offline=offline, focus=80, room=0.7)
    return len(mono) / 16000 / (time.perf_counter() - began)


def main(render, files):
    arrays = [load(p) for p in files]
    quelm.dereverb(arrays[0][0][:48000], arrays[0][1])  # the first call loads FFTW and its plans
    print("engine   | quelm-render | module, 1 thread | module vs renderer | 2 threads vs 1")
    for engine in ("classic", "predict"):
        cli = renderer_rate(render, files, engine)
        one = module_rate(arrays, engine, 1)
        two = module_rate(arrays, engine, 2)
        print(f"{engine:8} | {cli:8.0f} x  | {one:12.0f} x   | {one / cli:17.2f}  | {two / one:10.2f}")
    print("(times real time; audio hours per core-hour are the same numbers)")
    print("microphones at 16 kHz, linked, one thread: live | offline")
    for count in (2, 8):
        print(f"{count} | {microphones_rate(files[0], count, False):6.1f} x | {microphones_rate(files[0], count, True):6.1f} x")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2:])
