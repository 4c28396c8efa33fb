# SPDX-License-Identifier: MIT
# 32-bit float WAV files as Ardour writes them, read and written sample for sample (sox would pass
# them through integers), for tests/ardour_lv2_test.sh:
#   wav.py join OUT IN...   mono files side by side into one file
#   wav.py clicks FILE      where each channel's samples lie above 0.5, one line per channel
#   wav.py levels A B STEP  A's RMS over B's, in dB, for each STEP samples (B silent there: -inf)
#   wav.py diff A B [FROM TO]  the largest difference between two files of the same shape (over
#                           samples FROM to TO), and the largest sample of B there
import struct, sys
def read(path):
    data = open(path, 'rb').read()
    assert data[:4] == b'RIFF' and data[8:12] == b'WAVE', path
    pos, fmt, samples = 12, None, None
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack('<I', data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if cid == b'fmt ':
            tag, channels, rate, _, _, bits = struct.unpack('<HHIIHH', body[:16])
            fmt = (tag, channels, rate, bits)
        elif cid == b'data':
            samples = body
        pos += 8 + size + (size & 1)
    tag, channels, rate, bits = fmt
    assert bits == 32 and tag in (3, 0xFFFE), (path, fmt)
    values = struct.unpack('<%df' % (len(samples) // 4), samples)
    return [values[c::channels] for c in range(channels)], rate
def write(path, chans, rate):
    n, c = len(chans[0]), len(chans)
    inter = [chans[k][i] for i in range(n) for k in range(c)]
    body = struct.pack('<%df' % len(inter), *inter)
    fmt = struct.pack('<HHIIHH', 3, c, rate, rate * 4 * c, 4 * c, 32)
    open(path, 'wb').write(b'RIFF' + struct.pack('<I', 4 + 8 + len(fmt) + 8 + len(body)) + b'WAVE'
                           + b'fmt ' + struct.pack('<I', len(fmt)) + fmt + b'data' + struct.pack('<I', len(body)) + body)
if sys.argv[1] == 'join':
    ins = [read(p) for p in sys.argv[3:]]
    write(sys.argv[2], [ch for chans, _ in ins for ch in chans], ins[0][1])
elif sys.argv[1] == 'clicks':
    chans, _ = read(sys.argv[2])
    for channel in chans:
        print(' '.join(str(i) for i, v in enumerate(channel) if abs(v) > 0.5))
elif sys.argv[1] == 'diff':
    a, _ = read(sys.argv[2]); b, _ = read(sys.argv[3])
    assert len(a) == len(b) and len(a[0]) == len(b[0]), 'lengths differ'
    lo, hi = (int(sys.argv[4]), int(sys.argv[5])) if len(sys.argv) > 5 else (0, len(a[0]))
    print(max(abs(x - y) for ca, cb in zip(a, b) for x, y in zip(ca[lo:hi], cb[lo:hi])),
          max(abs(y) for cb in b for y in cb[lo:hi]))
elif sys.argv[1] == 'levels':
    import math
    a, _ = read(sys.argv[2]); b, _ = read(sys.argv[3]); step = int(sys.argv[4])
    def power(chans, lo):
        return sum(v * v for c in chans for v in c[lo:lo + step])
    print(' '.join('%.1f' % (10 * math.log10(power(a, lo) / power(b, lo))) if power(b, lo) > 0 and power(a, lo) > 0 else '-inf'
                   for lo in range(0, len(a[0]) - step + 1, step)))
