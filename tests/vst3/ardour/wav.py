#!/usr/bin/env python3
"""wav.py make OUT.wav RATE SECONDS | same A.wav B.wav

make: a mono 32-bit float WAV of plucked, decaying partials over quiet
      noise (a deterministic signal that drives every band).
same: exits 0 when both files hold the same sample words (format, channels
      and every sample bit for bit); otherwise says where they first differ.
"""
import math
import random
import struct
import sys


def chunks(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise SystemExit("%s: not a WAV file" % path)
    at, found = 12, {}
    while at + 8 <= len(data):
        cid, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        found.setdefault(cid, data[at + 8:at + 8 + size])
        at += 8 + size + (size & 1)
    if b"fmt " not in found or b"data" not in found:
        raise SystemExit("%s: no fmt or data chunk" % path)
    fmt = struct.unpack("<HHIIHH", found[b"fmt "][:16])
    return fmt, found[b"data"]


def make(path, rate, seconds):
    rnd = random.Random(7)
    n = int(rate * seconds)
    out = []
    for i in range(n):
        t = i / rate
        phase = t % 0.5  # a new pluck every half second
        env = math.exp(-phase * 9.0)
        f = (110.0, 165.0, 220.0, 330.0)[int(t / 0.5) % 4]
        s = sum(math.sin(2 * math.pi * f * k * t) / k for k in (1, 2, 3, 5, 8))
        out.append(0.45 * env * s + 0.002 * (rnd.random() - 0.5))
    data = struct.pack("<%df" % n, *out)
    fmt = struct.pack("<HHIIHH", 3, 1, rate, rate * 4, 4, 32)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        f.write(b"data" + struct.pack("<I", len(data)) + data)


def same(a, b):
    (fa, da), (fb, db) = chunks(a), chunks(b)
    # The extensible header names the same float format under another tag.
    tag = lambda f: (3,) + f[1:] if f[0] == 0xFFFE and f[5] == 32 else f
    fa, fb = tag(fa), tag(fb)
    if fa != fb:
        print("formats differ: %s vs %s" % (fa, fb))
        return 1
    if da == db:
        words = len(da) // 4
        peak = max(abs(v) for v in struct.unpack("<%df" % words, da)) if fa[0] == 3 and words else 0
        print("identical: %d channels, %d frames, peak %.4f" % (fa[1], words // max(fa[1], 1), peak))
        return 0
    n = min(len(da), len(db))
    first = next((i for i in range(0, n, 4) if da[i:i + 4] != db[i:i + 4]), n)
    print("differ: %d vs %d bytes, first difference at sample word %d" % (len(da), len(db), first // 4))
    return 1


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "make":
        make(sys.argv[2], int(sys.argv[3]), float(sys.argv[4]))
    elif len(sys.argv) == 4 and sys.argv[1] == "same":
        sys.exit(same(sys.argv[2], sys.argv[3]))
    else:
        raise SystemExit(__doc__)
