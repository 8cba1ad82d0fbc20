#!/usr/bin/env python3
"""Writes small MOD or S3M images into a directory as fuzzing seeds.

  make_format_seeds.py mod|s3m DIR [COUNT]

Real MOD and S3M files are large; these are tiny and varied, so that the
fuzzer starts from inputs that reach every branch of a loader and every
effect of its format:
- MOD: the 31-sample signatures (M.K., M!K!, FLT4, FLT8, xCHN, xxCH, CD81,
  OKTA), 15-sample Soundtracker modules, loops given in words, short and
  long, more than 64 patterns, every effect 0-F and E0-EF.
- S3M: signed and unsigned, 8- and 16-bit, stereo and looped samples, AdLib
  instruments, disabled, left, right and AdLib channels, default pans, the
  header's flags and tracker versions, every command A-Z with any parameter,
  the pattern packing with every field."""
import os
import random
import struct
import sys

MOD_SIGNATURES = [b"M.K.", b"M!K!", b"FLT4", b"FLT8", b"4CHN", b"6CHN", b"8CHN", b"2CHN",
                  b"10CH", b"16CH", b"32CH", b"CD81", b"OKTA"]
PERIODS = [856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,
           428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,
           214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113]


def mod_channels(signature):
    if signature in (b"M.K.", b"M!K!", b"FLT4"):
        return 4
    if signature in (b"FLT8", b"CD81", b"OKTA"):
        return 8
    if signature.endswith(b"CHN"):
        return int(signature[:1])
    return int(signature[:2])


def mod_cell(rnd, samples):
    period = rnd.choice([0, 0, rnd.choice(PERIODS), rnd.randint(1, 4095)])
    sample = rnd.choice([0, rnd.randint(1, samples)])
    effect = rnd.choice([0, rnd.randint(0, 15)])
    param = rnd.randint(0, 255) if effect or rnd.random() < 0.3 else 0
    if effect == 0x0B:
        param = rnd.randint(0, 4)
    return bytes([(sample & 0xF0) | period >> 8, period & 0xFF,
                  (sample & 0x0F) << 4 | effect, param])


def mod_sample_header(rnd, soundtracker):
    length = rnd.choice([0, 0, 1, 2, rnd.randint(2, 600)])  # words
    loop_start = rnd.randint(0, length + 2)
    loop_length = rnd.choice([0, 1, rnd.randint(1, length + 2)])
    name = bytes(rnd.choice(b"abcdef ") for _ in range(22))
    finetune = 0 if soundtracker else rnd.randint(0, 15)
    volume = rnd.randint(0, 64 if soundtracker else 80)
    return name + struct.pack(">HBBHH", length, finetune, volume, loop_start, loop_length), length


def mod_image(rnd):
    soundtracker = rnd.random() < 0.25
    signature = b"" if soundtracker else rnd.choice(MOD_SIGNATURES)
    samples = 15 if soundtracker else 31
    channels = 4 if soundtracker else mod_channels(signature)
    img = bytearray(b"fuzz seed".ljust(20, b"\0"))
    lengths = []
    for _ in range(samples):
        header, length = mod_sample_header(rnd, soundtracker)
        img += header
        lengths.append(length)
    song_length = rnd.randint(1, 128)
    many = rnd.random() < 0.1
    top = 66 if many else rnd.randint(0, 3)  # past 64 patterns
    orders = [rnd.randint(0, top) for _ in range(128)]
    img += bytes([song_length, rnd.choice([0, 127, rnd.randint(0, 130)])]) + bytes(orders)
    img += signature
    patterns = max(orders[:song_length]) + 1 if soundtracker else max(orders) + 1
    if signature == b"FLT8":
        patterns = (patterns + 1) // 2 * 2
    rows = 64
    for _ in range(patterns):
        for _ in range(rows * channels):
            img += mod_cell(rnd, samples)
    for length in lengths:
        img += bytes(rnd.randint(0, 255) for _ in range(2 * length))
    if rnd.random() < 0.2:
        del img[rnd.randint(0, len(img)):]
    return bytes(img)


def s3m_cell(rnd, channels, instruments):
    what = rnd.randint(0, 7) << 5
    out = bytearray([what | rnd.randint(0, min(channels, 32) - 1)])
    if what & 0x20:
        note = rnd.choice([255, 254, rnd.randint(0, 7) << 4 | rnd.randint(0, 11), rnd.randint(0, 255)])
        out += bytes([note, rnd.randint(0, instruments + 1)])
    if what & 0x40:
        out.append(rnd.choice([rnd.randint(0, 64), rnd.randint(0, 255)]))
    if what & 0x80:
        command = rnd.randint(0, 27)
        param = rnd.randint(0, 255)
        if command == 19 and rnd.random() < 0.5:  # S: its subcommands
            param = rnd.randint(0, 15) << 4 | rnd.randint(0, 15)
        if command == 3 and rnd.random() < 0.5:   # C: decimal rows
            param = rnd.randint(0, 6) << 4 | rnd.randint(0, 9)
        out += bytes([command, param])
    return bytes(out)


def s3m_pattern(rnd, channels, instruments):
    data = bytearray()
    for _ in range(64):
        for _ in range(rnd.randint(0, 4)):
            data += s3m_cell(rnd, channels, instruments)
        data.append(0)
    if rnd.random() < 0.1:
        data = data[:rnd.randint(0, len(data))]
    return struct.pack("<H", len(data) + 2 + rnd.choice([0, 0, 0, 7])) + data


def s3m_instrument(rnd, unsigned):
    kind = rnd.choice([0, 1, 1, 1, 2])
    flags = rnd.randint(0, 7) if rnd.random() < 0.5 else rnd.choice([0, 1, 4, 5])
    frames = rnd.choice([0, 1, rnd.randint(2, 500)])
    bits16, stereo = flags & 4, flags & 2
    width = (2 if bits16 else 1) * (2 if stereo else 1)
    data = bytes(rnd.randint(0, 255) for _ in range(frames * width)) if kind == 1 else b""
    loop_start = rnd.randint(0, frames + 2)
    loop_end = rnd.randint(0, frames + 4)
    c2spd = rnd.choice([8363, 0, 1, rnd.randint(1000, 65535), 0xFFFFFFFF])
    if kind == 1:
        header = struct.pack("<B12sBHIIIBBBBI12s28s4s", kind, b"seed.raw", 0, 0, frames,
                             loop_start, loop_end, rnd.randint(0, 80), 0,
                             rnd.choice([0, 0, 1]), flags, c2spd, bytes(12),
                             b"sample".ljust(28, b"\0"), b"SCRS")
    else:
        header = struct.pack("<B12s", kind, b"adlib") + bytes(rnd.randint(0, 255) for _ in range(35)) \
            + b"adlib".ljust(28, b"\0") + (b"SCRI" if kind >= 2 else b"\0\0\0\0")
    return header, data


def s3m_image(rnd):
    channels = rnd.choice([1, 4, 8, 16, 32])
    instruments = rnd.randint(0, 6)
    patterns = rnd.randint(1, 6)
    orders = [rnd.choice([rnd.randint(0, patterns), 254, 255, rnd.randint(0, 255)])
              for _ in range(rnd.choice([1, 2, 5, 16]))]
    unsigned = rnd.random() < 0.7
    version = rnd.choice([0x1300, 0x1301, 0x1320, 0x2014, 0x2100, 0x4050, 0x5117])
    flags = rnd.choice([0, 0, 8, 16, 64, rnd.randint(0, 255)])
    master = rnd.choice([0x30, 0xB0, rnd.randint(0, 255)])
    header = struct.pack("<28sBBH", b"fuzz seed", 0x1A, 16, 0)
    header += struct.pack("<HHHHHH4s", len(orders), instruments, patterns, flags, version,
                          2 if unsigned else 1, b"SCRM")
    header += bytes([rnd.randint(0, 64), rnd.randint(0, 31), rnd.randint(0, 255), master,
                     rnd.randint(0, 255), rnd.choice([252, 0])])
    header += bytes(8) + struct.pack("<H", 0)
    settings = []
    for c in range(32):
        if c < channels:
            settings.append(rnd.choice([c % 8, 8 + c % 8, 16 + c % 9, 128 | c % 16, 255]))
        else:
            settings.append(255)
    header += bytes(settings)
    header += bytes(orders)
    pointers_at = len(header)
    body = bytearray(header)
    body += bytes(2 * (instruments + patterns))
    pans = bytes(rnd.choice([0, 0x20 | rnd.randint(0, 15), rnd.randint(0, 255)]) for _ in range(32))
    body += pans
    while len(body) % 16:
        body.append(0)
    pointers = []
    datas = []
    for _ in range(instruments):
        h, d = s3m_instrument(rnd, unsigned)
        pointers.append(len(body) // 16)
        datas.append((len(body) + 13, d))  # where the data's paragraph goes
        body += h
        while len(body) % 16:
            body.append(0)
    for _ in range(patterns):
        pointers.append(len(body) // 16)
        body += s3m_pattern(rnd, channels, instruments)
        while len(body) % 16:
            body.append(0)
    for where, d in datas:
        if not d:
            continue
        at = len(body) // 16
        body[where + 1:where + 3] = struct.pack("<H", at & 0xFFFF)
        body[where] = at >> 16
        body += d
        while len(body) % 16:
            body.append(0)
    for i, p in enumerate(pointers):
        if rnd.random() < 0.03:
            p = rnd.randint(0, 0xFFFF)
        body[pointers_at + 2 * i:pointers_at + 2 * i + 2] = struct.pack("<H", p)
    if rnd.random() < 0.15:
        del body[rnd.randint(0, len(body)):]
    return bytes(body)


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in ("mod", "s3m"):
        sys.exit("usage: make_format_seeds.py mod|s3m DIR [COUNT]")
    kind, out = sys.argv[1], sys.argv[2]
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 64
    os.makedirs(out, exist_ok=True)
    rnd = random.Random(11)
    make = mod_image if kind == "mod" else s3m_image
    for i in range(count):
        with open(os.path.join(out, f"gen-{i:03d}.{kind}"), "wb") as f:
            f.write(make(rnd))


if __name__ == "__main__":
    main()
