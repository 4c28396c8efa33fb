#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Trains the prediction engine's learnt voice-power estimate: a small causal network that, frame
by frame, estimates from the reverberant spectrum how much of each band's power is the voice's
direct sound and early reflections, for the engine's weights.

Examples are made on the fly from dry speech files (the speech sets' tuning parts) put through
simulated rooms: half image-source rooms (a random shoebox, talker and microphone placed at
random), a quarter exponential rooms (a dense decaying tail from the start) and a quarter sparse
ones (discrete early reflections, then the tail), T60 0.2 to 1.5 s, direct-to-reverberant ratios
-6 to +9 dB where the room does not set them, a white noise floor 25 to 60 dB below (--noise-db). The target is the power of the first 50 ms
of the room's response (direct sound and early reflections) over the power heard, per band.

The network: the log power of 40 bands (0 to 12 kHz, on a mel scale) of each 2048-sample frame
(square-root Hann, every 512 samples at 48 kHz, as the engine frames its audio), normalised; a
GRU of 64; a linear layer to 40 log gains, at most 0 (a band's voice power is never more than
what is heard). About 23,000 weights. dsp/VoicePower.cpp runs it by hand.

  train.py --out dsp/voicepower/voice-power.weights --record tools/voicepower/record.md \\
           [--minutes 60] [--seed 1] DRY.wav ...
  train.py --smoke --out /tmp/w DRY.wav          # a few steps: starts, steps, saves

The weights file: b"QVP1", then int32 bands, hidden; then float32 arrays: band edges in Hz
(bands + 1), feature mean and deviation (bands each), GRU input and hidden weights (3 hidden x
bands, 3 hidden x hidden, gates r, z, n), their biases (3 hidden each), output weights (bands x
hidden) and biases (bands). --golden writes a test file: frames of a signal's spectra and the
per-bin power gains the network gives them.
"""
import argparse, glob, math, os, struct, sys, time

import numpy as np
import torch

RATE, FRAME, HOP, BINS = 48000, 2048, 512, 1025
BANDS, HIDDEN, TOP_HZ, EARLY_S = 40, 64, 12000.0, 0.05
LEAST_GAIN = 0.1  # the engine's floor on the gains (dsp/VoicePower.h)
# The engine's weight for a frame: the voice's power, held at least WEIGHT_FLOOR times the bin's
# mean power over the last MEAN_S (dsp/PredictionEngine.h: floorDb, meanSeconds).
WEIGHT_FLOOR, MEAN_S = 10 ** (-30 / 10), 1.0


def read_wav(path):
    data = open(path, 'rb').read()
    assert data[:4] == b'RIFF' and data[8:12] == b'WAVE', path
    pos, fmt, body, chunk_fmt = 12, None, None, b''

    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack('<I', data[pos + 4:pos + 8])[0]
        chunk = data[pos + 8:pos + 8 + size]
        if cid == b'fmt ':
            fmt, chunk_fmt = struct.unpack('<HHIIHH', chunk[:16]), chunk
        elif cid == b'data':
            body = chunk
        pos += 8 + size + (size & 1)
    tag, channels, rate, _, _, bits = fmt
    if tag == 0xFFFE:  # extensible: the format's code starts its sub-format
        tag = struct.unpack('<H', chunk_fmt[24:26])[0]
    if tag == 3:
        x = np.frombuffer(body, '<f4').astype(np.float64)
    elif bits == 16:
        x = np.frombuffer(body, '<i2') / 32768.0
    elif bits == 24:
        b = np.frombuffer(body[:len(body) // 3 * 3], np.uint8).reshape(-1, 3).astype(np.int32)
        v = b[:, 0] | (b[:, 1] << 8) | (b[:, 2] << 16)
        x = np.where(v >= 1 << 23, v - (1 << 24), v) / float(1 << 23)
    elif bits == 32:
        x = np.frombuffer(body, '<i4') / 2147483648.0
    else:
        raise ValueError(f'{path}: {bits}-bit samples')
    x = x.reshape(-1, channels).mean(axis=1)
    if rate != RATE:  # linear interpolation: the sets are at 48 kHz; this is only a fallback
        t = np.arange(int(len(x) * RATE / rate)) * rate / RATE
        x = np.interp(t, np.arange(len(x)), x)
    return x


def band_edges_hz():
    mel = lambda f: 2595.0 * math.log10(1.0 + f / 700.0)
    hz = lambda m: 700.0 * (10 ** (m / 2595.0) - 1.0)
    return np.array([hz(mel(TOP_HZ) * i / BANDS) for i in range(BANDS + 1)], np.float64)


def band_bins(edges, rate=RATE):
    """Each band's bins [lo, hi): at least one each, none shared."""
    lo = [int(round(e * FRAME / rate)) for e in edges]
    out, start = [], 0
    for b in range(BANDS):
        end = max(lo[b + 1], start + 1)
        out.append((start, end))
        start = end
    return out


WINDOW = np.sqrt(0.5 - 0.5 * np.cos(2 * np.pi * np.arange(FRAME) / FRAME))


def stft(x):
    n = 1 + (len(x) - FRAME) // HOP
    idx = np.arange(FRAME)[None, :] + HOP * np.arange(n)[:, None]
    return np.fft.rfft(x[idx] * WINDOW, axis=1)


def band_power(spec_power, bins):
    return np.stack([spec_power[:, lo:hi].mean(axis=1) for lo, hi in bins], axis=1)


def room(rng, t60, sparse, drr_db):
    n = int(min(1.5 * t60, 2.0) * RATE)
    t = np.arange(n) / RATE
    decay = np.exp(-6.9 * t / t60)
    h = np.zeros(n)
    h[0] = 1.0
    tail = rng.standard_normal(n) * decay
    if sparse:
        tail[: int(0.005 * RATE)] = 0.0
        for _ in range(rng.integers(6, 20)):
            at = int(rng.uniform(0.002, EARLY_S) * RATE)
            h[at] += rng.uniform(0.2, 0.7) * rng.choice([-1, 1]) * math.exp(-6.9 * at / RATE / t60)
    else:
        tail[0] = 0.0
    # Direct-to-reverberant ratio: the direct sound against everything after it.
    rev = h[1:] @ h[1:] + tail @ tail
    h_rest = np.concatenate([[0.0], h[1:]])
    scale = math.sqrt(max(10 ** (-drr_db / 10.0) - (h_rest @ h_rest), 1e-4) / (tail @ tail))
    ir = h + tail * scale
    early = ir.copy()
    early[int(EARLY_S * RATE):] = 0.0
    return ir, early


def shoebox(rng, t60):
    """An image-source room: a random shoebox (3-10 x 3-8 x 2.4-4 m), the talker and the
    microphone at random inside it (half a metre from the walls or more), every wall's absorption
    from Sabine's formula for `t60`; images up to 120 ms after the direct sound, then a diffuse
    tail at the same decay, matched to the images' energy where it takes over. Returned as
    room() does: the direct sound first, at 1."""
    size = np.array([rng.uniform(3, 10), rng.uniform(3, 8), rng.uniform(2.4, 4.0)])
    volume, surface = np.prod(size), 2 * (size[0] * size[1] + size[0] * size[2] + size[1] * size[2])
    beta = math.sqrt(1.0 - min(0.95, max(0.02, 0.161 * volume / (surface * t60))))
    source, mic = (np.array([rng.uniform(0.5, d - 0.5) for d in size]) for _ in range(2))
    c, reach = 343.0, min(0.12, 1.5 * t60)
    direct = np.linalg.norm(source - mic)
    axes = []
    for k in range(3):  # per axis: image coordinates and the reflections that made them
        n = np.arange(-int((direct + c * reach) / (2 * size[k])) - 1, int((direct + c * reach) / (2 * size[k])) + 2)
        pos = np.concatenate([2 * n * size[k] + source[k], 2 * n * size[k] - source[k]])
        bounces = np.concatenate([np.abs(2 * n), np.abs(2 * n - 1)])
        axes.append((pos - mic[k], bounces))
    dx, dy, dz = np.meshgrid(axes[0][0], axes[1][0], axes[2][0], indexing='ij')
    bx, by, bz = np.meshgrid(axes[0][1], axes[1][1], axes[2][1], indexing='ij')
    distance = np.sqrt(dx ** 2 + dy ** 2 + dz ** 2).ravel()
    keep = distance <= direct + c * reach
    distance, bounces = distance[keep], (bx + by + bz).ravel()[keep]
    n = int(min(1.5 * t60, 2.0) * RATE)
    h = np.zeros(n)
    at = np.round((distance - direct) / c * RATE).astype(int)
    np.add.at(h, at[at < n], (direct / distance * beta ** bounces)[at < n])
    # The diffuse tail from where the images end, at the room's decay and their energy there.
    join = int(0.8 * reach * RATE)
    window = h[int(0.5 * reach * RATE):join]
    t = np.arange(n) / RATE
    tail = rng.standard_normal(n) * np.exp(-6.9 * (t - join / RATE) / t60)
    tail[:join] = 0.0
    tail *= math.sqrt(np.mean(window ** 2) + 1e-12)
    ir = np.where(np.arange(n) < join, h, tail)
    early = ir.copy()
    early[int(EARLY_S * RATE):] = 0.0
    return ir, early


def convolve(x, h):
    n = len(x) + len(h) - 1
    size = 1 << (n - 1).bit_length()
    return np.fft.irfft(np.fft.rfft(x, size) * np.fft.rfft(h, size), size)[:len(x)]


class Net(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.gru = torch.nn.GRU(BANDS, HIDDEN, batch_first=True)
        self.out = torch.nn.Linear(HIDDEN, BANDS)

    def forward(self, features, state=None):
        y, state = self.gru(features, state)
        return -torch.nn.functional.softplus(self.out(y)), state  # log gain, at most 0


def example(rng, voices, bins, seconds, noise_db=(25.0, 60.0)):
    length = int(seconds * RATE)
    x = voices[rng.integers(len(voices))]
    start = rng.integers(0, max(1, len(x) - length))
    dry = x[start:start + length]
    if len(dry) < length:
        dry = np.pad(dry, (0, length - len(dry)))
    dry = dry / (np.sqrt(np.mean(dry ** 2)) + 1e-9) * 10 ** (rng.uniform(-32, -16) / 20)
    kind = rng.random()  # a quarter exponential, a quarter sparse, half image-source rooms
    t60 = rng.uniform(0.2, 1.5)
    ir, early = shoebox(rng, t60) if kind < 0.5 else room(rng, t60, kind < 0.75, rng.uniform(-6, 9))
    wet, target = convolve(dry, ir), convolve(dry, early)
    wet = wet + rng.standard_normal(length) * np.sqrt(np.mean(wet ** 2)) * 10 ** (-rng.uniform(*noise_db) / 20)
    heard = band_power(np.abs(stft(wet)) ** 2, bins)
    wanted = band_power(np.abs(stft(target)) ** 2, bins)
    floor = 1e-12
    feature = np.log10(heard + floor)
    # Below the engine's floor a gain makes no difference to it: the loss spends nothing there.
    gain = np.clip(np.log(wanted + floor) - np.log(heard + floor), math.log(LEAST_GAIN), 0.0)
    # The running mean the engine holds the weights above, per band.
    mean = np.empty_like(heard)
    rate = HOP / (MEAN_S * RATE)
    mean[0] = heard[0]
    for t in range(1, len(heard)):
        mean[t] = mean[t - 1] + rate * (heard[t] - mean[t - 1])
    return feature, gain, np.log(heard + floor), np.log(mean + floor)


def weight_loss(log_gain, target, log_heard, log_mean, under):
    """The error in the log of the weight the engine gives each band and frame (the voice's power,
    at least the floor under the mean), squared; a weight too small (the voice taken for the room)
    counts `under` times: that frame then counts too much in the filters' statistics, and they
    learn to cancel the voice."""
    floor = math.log(WEIGHT_FLOOR) + log_mean
    least = math.log(LEAST_GAIN)
    got = torch.maximum(log_heard + torch.clamp(log_gain, min=least), floor)
    wanted = torch.maximum(log_heard + target, floor)
    error = got - wanted
    return torch.mean(error ** 2 * torch.where(error < 0, under, 1.0))


def save(path, net, edges, mean, sd):
    w = {k: v.detach().numpy().astype('<f4') for k, v in net.state_dict().items()}
    with open(path, 'wb') as f:
        f.write(b'QVP1' + struct.pack('<ii', BANDS, HIDDEN))
        for a in (edges, mean, sd, w['gru.weight_ih_l0'], w['gru.weight_hh_l0'], w['gru.bias_ih_l0'],
                  w['gru.bias_hh_l0'], w['out.weight'], w['out.bias']):
            f.write(np.ascontiguousarray(a, '<f4').tobytes())


def load(path):
    data = open(path, 'rb').read()
    assert data[:4] == b'QVP1'
    bands, hidden = struct.unpack('<ii', data[4:12])
    assert bands == BANDS
    global HIDDEN
    HIDDEN = hidden  # the file's size, whatever --hidden says
    v = np.frombuffer(data[12:], '<f4')
    sizes = [BANDS + 1, BANDS, BANDS, 3 * HIDDEN * BANDS, 3 * HIDDEN * HIDDEN, 3 * HIDDEN, 3 * HIDDEN,
             BANDS * HIDDEN, BANDS]
    parts, at = [], 0
    for s in sizes:
        parts.append(v[at:at + s].astype(np.float64))
        at += s
    net = Net()
    net.load_state_dict({
        'gru.weight_ih_l0': torch.tensor(parts[3].reshape(3 * HIDDEN, BANDS), dtype=torch.float32),
        'gru.weight_hh_l0': torch.tensor(parts[4].reshape(3 * HIDDEN, HIDDEN), dtype=torch.float32),
        'gru.bias_ih_l0': torch.tensor(parts[5], dtype=torch.float32),
        'gru.bias_hh_l0': torch.tensor(parts[6], dtype=torch.float32),
        'out.weight': torch.tensor(parts[7].reshape(BANDS, HIDDEN), dtype=torch.float32),
        'out.bias': torch.tensor(parts[8], dtype=torch.float32)})
    return net, parts[0], parts[1], parts[2]


def per_bin(log_gain, edges):
    """Band log gains to per-bin power gains: interpolated linearly in log between band centres,
    held at the ends, never below LEAST_GAIN (as dsp/VoicePower.h), 1 above the top band."""
    centres = 0.5 * (edges[:-1] + edges[1:]) * FRAME / RATE
    b = np.arange(BINS)
    g = np.maximum(LEAST_GAIN, np.exp(np.interp(b, centres, log_gain)))
    g[b >= edges[-1] * FRAME / RATE] = 1.0
    return g


def golden(path, weights, frames=3):
    """Spectra of a few frames of a reverberant voice-like signal and the per-bin gains."""
    net, edges, mean, sd = load(weights)
    rng = np.random.default_rng(5)
    t = np.arange(HOP * (frames + 3) + FRAME) / RATE
    x = 0.1 * np.sin(2 * np.pi * 180 * t) * (1 + np.sin(2 * np.pi * 3 * t)) + 0.01 * rng.standard_normal(len(t))
    spec = stft(x)[:frames].astype(np.complex64)
    bins = band_bins(edges)
    feat = (np.log10(band_power(np.abs(spec.astype(np.complex128)) ** 2, bins) + 1e-12) - mean) / sd
    with torch.no_grad():
        y, _ = net(torch.tensor(feat[None], dtype=torch.float32))
    gains = np.stack([per_bin(y[0, i].numpy().astype(np.float64), edges) for i in range(frames)])
    with open(path, 'wb') as f:
        f.write(b'QVG1' + struct.pack('<i', frames))
        f.write(np.ascontiguousarray(spec.view(np.float32), '<f4').tobytes())
        f.write(np.ascontiguousarray(gains, '<f4').tobytes())


def main():
    global HIDDEN
    p = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    p.add_argument('dry', nargs='*')
    p.add_argument('--out', required=True)
    p.add_argument('--record')
    p.add_argument('--minutes', type=float, default=60.0)
    p.add_argument('--seed', type=int, default=1)
    p.add_argument('--smoke', action='store_true', help='a few small steps: starts, steps, saves')
    p.add_argument('--loss', choices=['weight', 'gain'], default='gain',
                   help="weight: the error in the engine's weights, a weight too small counting --under times; "
                   'gain: the error in the log gain (the default: the committed weights)')
    p.add_argument('--under', type=float, default=3.0)
    p.add_argument('--noise-db', type=float, nargs=2, default=[25.0, 60.0], metavar=('LEAST', 'MOST'),
                   help='the noise floor, this many dB below the reverberant voice (drawn between)')
    p.add_argument('--init', help='weights to start from (their feature normalisation too)')
    p.add_argument('--lr', type=float, default=2e-3)
    p.add_argument('--hidden', type=int, default=HIDDEN, help='the GRU\'s size (the engine reads it from the weights)')
    p.add_argument('--checkpoint', type=float, default=0.0,
                   help='also save the weights every this many minutes (a run stopped early keeps its last)')
    p.add_argument('--golden', help='with --out naming existing weights: write the golden test file here')
    a = p.parse_args()
    HIDDEN = a.hidden
    if a.golden:
        golden(a.golden, a.out)
        return 0
    if not a.dry:
        p.error('no dry files')
    torch.manual_seed(a.seed)
    torch.set_num_threads(max(1, len(os.sched_getaffinity(0))))  # the cores this process may use
    rng = np.random.default_rng(a.seed)
    voices = [read_wav(f) for f in sorted(a.dry)]
    edges = band_edges_hz()
    bins = band_bins(edges)
    seconds, batch = (1.0, 2) if a.smoke else (3.0, 8)
    if a.init:
        net, _, mean, sd = load(a.init)
    else:
        # Feature normalisation from a first look at the data.
        probe = np.concatenate([example(rng, voices, bins, seconds, a.noise_db)[0] for _ in range(4 if a.smoke else 64)])
        mean, sd = probe.mean(axis=0), probe.std(axis=0) + 1e-3
        net = Net()
    optimiser = torch.optim.Adam(net.parameters(), lr=a.lr)
    began, step, history = time.time(), 0, []
    budget = 5.0 if a.smoke else a.minutes * 60.0
    running = None
    saved_at = began
    while time.time() - began < budget and (not a.smoke or step < 3):
        feats, gains, heard, means = zip(*(example(rng, voices, bins, seconds, a.noise_db) for _ in range(batch)))
        x = torch.tensor((np.stack(feats) - mean) / sd, dtype=torch.float32)
        target = torch.tensor(np.stack(gains), dtype=torch.float32)
        y, _ = net(x)
        if a.loss == 'weight':
            loss = weight_loss(y, target, torch.tensor(np.stack(heard), dtype=torch.float32),
                               torch.tensor(np.stack(means), dtype=torch.float32), a.under)
        else:
            loss = torch.mean((y - target) ** 2)
        optimiser.zero_grad()
        loss.backward()
        torch.nn.utils.clip_grad_norm_(net.parameters(), 1.0)
        optimiser.step()
        step += 1
        running = loss.item() if running is None else 0.98 * running + 0.02 * loss.item()
        if step % 50 == 0 or a.smoke:
            history.append((step, time.time() - began, running))
            print(f'step {step}  {time.time() - began:6.0f} s  loss {running:.4f}', flush=True)
        if step == 4000:
            for group in optimiser.param_groups:
                group['lr'] = a.lr / 4
        if a.checkpoint > 0 and time.time() - saved_at >= a.checkpoint * 60.0:
            save(a.out, net, edges, mean, sd)
            saved_at = time.time()
            print(f'step {step}: saved {a.out}', flush=True)
    save(a.out, net, edges, mean, sd)
    weights = sum(v.numel() for v in net.parameters())
    print(f'saved {a.out}: {weights} weights, {step} steps')
    if a.record:
        with open(a.record, 'w') as f:
            f.write(f'# The learnt voice power: the training run\n\n`{" ".join(["train.py"] + sys.argv[1:])}`\n\n')
            f.write(f'- {len(voices)} dry files: {", ".join(os.path.basename(v) for v in sorted(a.dry))}\n')
            f.write(f'- seed {a.seed}, {step} steps of {batch} examples of {seconds:g} s, {time.time() - began:.0f} s, '
                    f'{weights} weights; loss {a.loss}' + (f' (under x{a.under:g})' if a.loss == 'weight' else '')
                    + (f', from {os.path.basename(a.init)}' if a.init else '') + f', learning rate {a.lr:g}\n\n'
                    '| step | seconds | loss (running mean) |\n|---|---|---|\n')
            for s, t, l in history:
                f.write(f'| {s} | {t:.0f} | {l:.4f} |\n')
    return 0


if __name__ == '__main__':
    sys.exit(main())
