# SPDX-License-Identifier: MIT
"""Ours beside the open-source WPE library for Python (nara_wpe, numpy) on the same files: what
quelm_quality --write DIR --write-rate RATE leaves (each room's reverberant signal, its reference,
and our live engine's output), and optionally a second such folder of our offline mode. nara_wpe
runs in its offline form (wpe_v8) and its online form (online_wpe_step, frame by frame, as its
documentation shows) at its recommended settings (a 32 ms frame and 8 ms hop, 10 taps, delay 3,
three iterations; online delay 2 and forgetting 0.9999) and at settings matched to ours (our
frame and hop in milliseconds, 30 taps, delay 3, forgetting 0.995). Every output is scored by
quelm_quality --score against the room's reference; the means per T60 of processed minus
reverberant and the speed per core (times real time, one thread) are printed.

    python bench/peer_wpe.py --quality build/bench/quelm_quality [--offline DIR2] [--jobs N] DIR

Run where nara_wpe is installed (it is not a dependency of the product), in a virtual environment
of its own: python3 -m venv v && v/bin/pip install nara_wpe scipy.
"""

import argparse
import collections
import multiprocessing
import os
import re
import subprocess
import sys
import time

os.environ.setdefault("OMP_NUM_THREADS", "1")  # per core: one thread each
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
os.environ.setdefault("MKL_NUM_THREADS", "1")

import numpy as np  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wer import read_wav  # noqa: E402

ROOM = re.compile(r"^(?P<name>.+)\.(?P<kind>exp|box)-(?P<t60>[0-9.]+)\.reverb\.wav$")
MEASURES = ("CD", "LLR", "FWSegSNR", "STOI", "SRMR")


def settings(rate):
    """nara_wpe's settings: its recommended ones (at 16 kHz: 512 and 128 samples) and ours."""
    ms = lambda seconds: 2 * int(round(seconds * rate / 2))  # noqa: E731  (even: its inverse transform needs that)
    return {
        "nara recommended": dict(size=ms(0.032), shift=ms(0.008), taps=10, delay=3, iterations=3, online_delay=2, alpha=0.9999),
        "nara matched": dict(size=ms(2048 / 48000), shift=ms(512 / 48000), taps=30, delay=3, iterations=3, online_delay=3, alpha=0.995),
    }


def write_wav(path, x, rate):
    import struct

    data = np.asarray(x, "<f4").tobytes()
    fmt = struct.pack("<HHIIHH", 3, 1, rate, rate * 4, 4, 32)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data)


def nara(x, rate, s, online):
    """nara_wpe on one mono signal: the output, aligned and as long as the input, and seconds spent."""
    from nara_wpe.utils import istft, stft
    from nara_wpe.wpe import get_power_online, online_wpe_step, wpe_v8

    began = time.process_time()
    Y = stft(x[np.newaxis, :], size=s["size"], shift=s["shift"])  # (D, T, F)
    if online:
        taps, delay, alpha = s["taps"], s["online_delay"], s["alpha"]
        frames, bins = Y.shape[1], Y.shape[2]
        inv_cov = np.stack([np.identity(taps) for _ in range(bins)])
        filters = np.zeros((bins, taps, 1), dtype=Y.dtype)
        padded = np.concatenate([np.zeros((1, taps + delay, bins), Y.dtype), Y], axis=1).transpose(1, 2, 0)  # (T', F, D)
        Z = np.zeros_like(Y)
        for t in range(frames):
            block = padded[t:t + taps + delay + 1]
            z, inv_cov, filters = online_wpe_step(block, get_power_online(block.transpose(1, 2, 0)), inv_cov, filters, alpha, taps, delay)
            Z[:, t, :] = z.T
    else:
        Z = wpe_v8(Y.transpose(2, 0, 1), taps=s["taps"], delay=s["delay"], iterations=s["iterations"]).transpose(1, 2, 0)
    z = istft(Z, size=s["size"], shift=s["shift"])[0]
    spent = time.process_time() - began
    out = np.zeros(len(x), np.float32)
    out[: min(len(x), len(z))] = z[: len(x)]
    return out, spent


def _job(job):
    path, out_path, label, form, s = job
    x, rate = read_wav(path)
    y, spent = nara(x.astype(np.float64), rate, s, form == "online")
    write_wav(out_path, y, rate)
    return label + " " + form, spent, len(x) / rate


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("folder")
    parser.add_argument("--offline", help="a second folder of quelm_quality --write, with --offline")
    parser.add_argument("--quality", default="build/bench/quelm_quality")
    parser.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2) // 2))
    parser.add_argument("--engine-seconds", type=float, nargs=2, metavar=("LIVE", "OFFLINE"),
                        help="our engine's seconds for the folder's audio (quelm_quality prints them), for the speed")
    args = parser.parse_args()

    rooms = []
    for file in sorted(os.listdir(args.folder)):
        m = ROOM.match(file)
        if m:
            rooms.append((m["name"], m["kind"], float(m["t60"]), os.path.join(args.folder, file)))
    if not rooms:
        print(f"peer_wpe.py: nothing in {args.folder} (quelm_quality --write DIR --write-rate RATE)", file=sys.stderr)
        return 1
    rate = read_wav(rooms[0][3])[1]
    jobs, outputs = [], collections.defaultdict(dict)
    for name, kind, t60, path in rooms:
        base = path[: -len(".reverb.wav")]
        outputs[base]["quelm live"] = base + ".out.wav"
        if args.offline:
            outputs[base]["quelm offline"] = os.path.join(args.offline, os.path.basename(base) + ".out.wav")
        for label, s in settings(rate).items():
            for form in ("offline", "online"):
                out = base + "." + label.replace(" ", "-") + "-" + form + ".wav"
                outputs[base][label + " " + form] = out
                if not os.path.exists(out):
                    jobs.append((path, out, label, form, s))
    cost = collections.defaultdict(lambda: [0.0, 0.0])
    if jobs:
        print(f"peer_wpe.py: {len(jobs)} runs of nara_wpe", file=sys.stderr, flush=True)
        with multiprocessing.get_context("spawn").Pool(args.jobs) as pool:
            for label, spent, seconds in pool.imap_unordered(_job, jobs):
                cost[label][0] += spent
                cost[label][1] += seconds

    # Scores: processed minus reverberant, per T60, per method.
    sums = collections.defaultdict(lambda: np.zeros(len(MEASURES)))
    counts = collections.Counter()
    for (name, kind, t60, path) in rooms:
        base = path[: -len(".reverb.wav")]
        methods = list(outputs[base])
        files = [path] + [outputs[base][m] for m in methods]
        lines = subprocess.run([args.quality, "--score", base + ".ref.wav", *files], check=True, capture_output=True, text=True).stdout.split("\n")
        scores = [np.array([float(v) for v in line.split()[1:]]) for line in lines if line.strip()]
        for method, s in zip(methods, scores[1:]):
            for group in (f"{t60:.1f} s", "all"):
                sums[(method, group)] += s - scores[0]
                counts[(method, group)] += 1
    groups = sorted({g for _, g in sums}, key=lambda g: (g == "all", g))
    methods = list(dict.fromkeys(m for m, _ in sums))
    print(f"\nprocessed minus reverberant at {rate} Hz, {len(rooms)} rooms ({' / '.join(MEASURES)})")
    print("| method | " + " | ".join(groups) + " |")
    print("|---|" + "---|" * len(groups))
    for method in methods:
        cells = []
        for g in groups:
            d = sums[(method, g)] / max(counts[(method, g)], 1)
            cells.append(f"{d[0]:+.2f} / {d[1]:+.3f} / {d[2]:+.2f} / {d[3]:+.3f} / {d[4]:+.2f}")
        print(f"| {method} | " + " | ".join(cells) + " |")
    if cost:
        print("\nspeed per core (times real time, one thread)")
        for label, (spent, seconds) in sorted(cost.items()):
            print(f"  {label}: {seconds / max(spent, 1e-9):.1f}")
        if args.engine_seconds:
            audio = sum(seconds for _, seconds in cost.values()) / len(cost)
            for form, spent in zip(("quelm live", "quelm offline"), args.engine_seconds):
                print(f"  {form}: {audio / max(spent, 1e-9):.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
