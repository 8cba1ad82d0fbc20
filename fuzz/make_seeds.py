#!/usr/bin/env python3
"""Writes small, varied module images into a directory as fuzzing seeds.

Real modules are large and mostly exercise a few effects; these are tiny,
use every effect and volume-column command with random parameters, every
loop kind, both sample widths and envelopes, so the fuzzer starts with short
inputs that already reach most of the sequencer and mixer.

They also use what other trackers and older FastTracker 2 versions wrote:
the XM 1.02 and 1.03 layouts, instruments of more than 16 samples, ADPCM and
stereo samples, short and long headers, more than 32 channels and OpenMPT's
extension chunks after the samples."""
import os
import random
import struct
import sys


def pattern(rnd, channels, rows, ninst):
    out = bytearray()
    for _ in range(rows * channels):
        note = rnd.choice([0, 0, rnd.randint(1, 96), 97])
        inst = rnd.choice([0, rnd.randint(1, ninst + 1)])
        vol = rnd.choice([0, rnd.randint(0x10, 0x50), rnd.randint(0x60, 0xFF)])
        eff = rnd.choice([0, rnd.randint(0, 35)])
        par = rnd.randint(0, 255) if eff or rnd.random() < 0.3 else 0
        if eff == 0x0E:
            par = rnd.randint(0, 15) << 4 | rnd.randint(0, 15)
        if eff == 0x0B:
            par = rnd.randint(0, 3)
        mask = 0x80 | (note > 0) | (inst > 0) << 1 | (vol > 0) << 2 | (eff > 0) << 3 | (par > 0) << 4
        out.append(mask)
        for f in (note, inst, vol, eff, par):
            if f:
                out.append(f)
    return bytes(out)


def envelope(rnd):
    points = rnd.randint(0, 12)
    pts = []
    x = 0
    for _ in range(12):
        pts += [x, rnd.randint(0, 64)]
        x += rnd.randint(0, 40)
    return points, struct.pack("<24H", *pts)


def sample(rnd):
    bits16 = rnd.random() < 0.4
    frames = rnd.randint(0, 600)
    loop = rnd.choice([0, 1, 2, 3])
    ls = rnd.randint(0, frames) if frames else 0
    ll = rnd.randint(0, frames - ls + 2) if frames else 0
    width = 2 if bits16 else 1
    coding = rnd.choice(["delta"] * 6 + ["adpcm", "stereo"])
    channels = 2 if coding == "stereo" else 1
    reserved = 0xAD if coding == "adpcm" else 0
    header = struct.pack("<IIIBbBBbB", frames * width * channels, ls * width * channels,
                         ll * width * channels, rnd.randint(0, 64), rnd.randint(-128, 127),
                         loop | (16 if bits16 else 0) | (32 if channels == 2 else 0),
                         rnd.randint(0, 255), rnd.randint(-96, 96), reserved) + bytes(22)
    size = 16 + (frames + 1) // 2 if coding == "adpcm" and not bits16 else frames * width * channels
    data = bytes(rnd.randint(0, 255) for _ in range(size))
    return header, data


def instrument(rnd):
    nsamples = rnd.choice([0, 1, 1, 2, 3, 3, 20])
    body = bytes(22) + bytes([0]) + struct.pack("<H", nsamples)
    if nsamples == 0:
        size = rnd.choice([29, 33, 263, 0])
        stored = 263 if size == 0 else size
        head = struct.pack("<I", size) + body
        return head + bytes(stored - len(head)), b""
    vp, venv = envelope(rnd)
    pp, penv = envelope(rnd)
    keymap = bytes(rnd.randint(0, nsamples - 1) for _ in range(96))
    fields = bytes([vp, pp, rnd.randint(0, 12), rnd.randint(0, 12), rnd.randint(0, 12),
                    rnd.randint(0, 12), rnd.randint(0, 12), rnd.randint(0, 12),
                    rnd.randint(0, 7), rnd.randint(0, 7), rnd.randint(0, 4),
                    rnd.randint(0, 255), rnd.randint(0, 15), rnd.randint(0, 63)])
    head = body + struct.pack("<I", 40) + keymap + venv + penv + fields + struct.pack("<H", rnd.randint(0, 4095))
    size = rnd.choice([263, 263, 263, 0, 40, 300])
    head = struct.pack("<I", size) + head
    stored = 263 if size == 0 else size
    head = head[:stored] + bytes(max(0, stored - len(head)))
    samples = [sample(rnd) for _ in range(nsamples)]
    return head + b"".join(h for h, _ in samples), b"".join(d for _, d in samples)


def module(rnd):
    version = rnd.choice([0x0104, 0x0104, 0x0103, 0x0102])
    channels = rnd.choice([1, 2, 4, 6, 8, 32, 36])
    npat = rnd.randint(1, 4)
    ninst = rnd.randint(1, 4)
    length = rnd.randint(1, 8)
    orders = bytes(rnd.randint(0, npat) for _ in range(length)) + bytes(256 - length)
    img = bytearray(b"Extended Module: " + bytes(20) + b"\x1a" + bytes(20) + struct.pack("<H", version))
    img += struct.pack("<IHHHHHHHH", 276, length, rnd.randint(0, length), channels, npat, ninst,
                       rnd.randint(0, 1), rnd.randint(1, 31), rnd.randint(32, 255))
    img += orders
    patterns = bytearray()
    for _ in range(npat):
        rows = rnd.choice([1, 8, 16, 32, 64])
        data = pattern(rnd, channels, rows, ninst)
        extra = rnd.choice([0, 0, 0, 3])
        if version == 0x0102:
            patterns += struct.pack("<IBBH", 8 + extra, 0, rows - 1, len(data))
        else:
            patterns += struct.pack("<IBHH", 9 + extra, 0, rows, len(data))
        patterns += bytes(extra) + data
    instruments = [instrument(rnd) for _ in range(ninst)]
    if version == 0x0104:
        img += patterns + b"".join(h + d for h, d in instruments)
    else:
        img += b"".join(h for h, _ in instruments) + patterns + b"".join(d for _, d in instruments)
    if rnd.random() < 0.2:
        text = b"made by make_seeds"
        img += b"text" + struct.pack("<I", len(text)) + text + b"PNAM" + struct.pack("<I", 0)
    return bytes(img)


def main():
    out = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 64
    os.makedirs(out, exist_ok=True)
    rnd = random.Random(6)
    for i in range(count):
        with open(os.path.join(out, f"gen-{i:03d}.xm"), "wb") as f:
            f.write(module(rnd))


if __name__ == "__main__":
    main()
