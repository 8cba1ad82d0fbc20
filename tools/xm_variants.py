#!/usr/bin/env python3
"""Rewrites an XM 1.04 module the ways other trackers and older FastTracker 2
versions write modules, so that the loader's compatible paths can be checked
on real music against the other players (tools/compare_peers.py).

Usage: tools/xm_variants.py IN.xm OUT_DIR

Writes into OUT_DIR, each named after IN with a suffix:
  -v102.xm     the XM 1.02 layout: instrument and sample headers first, then
               the patterns (8-byte headers, rows less one in a byte), then
               all sample data
  -v103.xm     the XM 1.03 layout (9-byte pattern headers)
  -adpcm.xm    every 8-bit sample as ModPlug's 4-bit ADPCM (lossy: each delta
               is rounded to the nearest of 16 table entries, carrying the
               error on, as an encoder does)
  -stereo.xm   every sample stereo, its two channels equal
  -32smp.xm    every instrument with samples padded to 23 or more: its own
               samples moved up by 7 slots behind silent ones, the keymap
               moved with them
  -chunks.xm   OpenMPT's extension chunks (a song message and pattern names)
               after the last sample
  -headers.xm  12-byte pattern headers and instrument headers of 300 bytes
               (a longer module header is loaded too, but libxmp refuses one)
"""
import os
import struct
import sys


def u16(d, o):
    return struct.unpack_from("<H", d, o)[0]


def u32(d, o):
    return struct.unpack_from("<I", d, o)[0]


def parse(d):
    """The module as header bytes, patterns (rows, packed) and instruments
    (header bytes, [(sample header bytes, data bytes)])."""
    if d[:17] != b"Extended Module: " or u16(d, 58) != 0x0104:
        raise SystemExit("xm_variants: needs an XM 1.04 module")
    header_size = u32(d, 60)
    npat, nins = u16(d, 70), u16(d, 72)
    head = d[:60 + header_size]
    pos = 60 + header_size
    patterns = []
    for _ in range(npat):
        length = u32(d, pos)
        rows, size = u16(d, pos + 5), u16(d, pos + 7)
        patterns.append((rows, d[pos + length:pos + length + size]))
        pos += length + size
    instruments = []
    for _ in range(nins):
        size = u32(d, pos)
        count = u16(d, pos + 27)
        ihead = d[pos:pos + size]
        pos += size
        headers = [d[pos + 40 * j:pos + 40 * j + 40] for j in range(count)]
        pos += 40 * count
        samples = []
        for h in headers:
            n = u32(h, 0)
            samples.append((h, d[pos:pos + n]))
            pos += n
        instruments.append((ihead, samples))
    return head, patterns, instruments


def pattern_bytes(patterns, version, extra=0):
    out = bytearray()
    for rows, packed in patterns:
        if version == 0x0102:
            out += struct.pack("<IBBH", 8 + extra, 0, rows - 1, len(packed))
        else:
            out += struct.pack("<IBHH", 9 + extra, 0, rows, len(packed))
        out += bytes(extra) + packed
    return bytes(out)


def write(head, patterns, instruments, version=0x0104, pattern_extra=0, tail=b""):
    head = bytearray(head)
    struct.pack_into("<H", head, 58, version)
    struct.pack_into("<H", head, 72, len(instruments))
    pats = pattern_bytes(patterns, version, pattern_extra)
    headers = b"".join(ih + b"".join(h for h, _ in s) for ih, s in instruments)
    data = b"".join(b"".join(d for _, d in s) for _, s in instruments)
    if version < 0x0104:
        return bytes(head) + headers + pats + data + tail
    body = b"".join(ih + b"".join(h for h, _ in s) + b"".join(d for _, d in s) for ih, s in instruments)
    return bytes(head) + pats + body + tail


def with_sample(h, length=None, type_=None, reserved=None, loop=None):
    h = bytearray(h)
    if length is not None:
        struct.pack_into("<I", h, 0, length)
    if loop is not None:
        struct.pack_into("<II", h, 4, *loop)
    if type_ is not None:
        h[14] = type_
    if reserved is not None:
        h[17] = reserved
    return bytes(h)


ADPCM_TABLE = [0, 1, 2, 4, 8, 16, 32, 64, -1, -2, -4, -8, -16, -32, -64, -128]


def adpcm(data):
    """Encodes 8-bit deltas: each frame's value is approached by the table
    entry that lands nearest, from where the decoder stands."""
    target, value, indices = 0, 0, []
    for b in data:
        target = (target + b) & 0xFF
        want = (target - value + 128) % 256 - 128
        k = min(range(16), key=lambda i: abs(ADPCM_TABLE[i] - want))
        indices.append(k)
        value = (value + ADPCM_TABLE[k]) & 0xFF
    if len(indices) % 2:
        indices.append(0)
    packed = bytes(indices[i] | indices[i + 1] << 4 for i in range(0, len(indices), 2))
    return bytes(x & 0xFF for x in ADPCM_TABLE) + packed


def variants(d):
    head, patterns, instruments = parse(d)
    yield "v102", write(head, patterns, instruments, 0x0102)
    yield "v103", write(head, patterns, instruments, 0x0103)

    out = []
    for ih, samples in instruments:
        s2 = []
        for h, data in samples:
            if h[14] & 16 or not data:
                s2.append((h, data))
            else:
                s2.append((with_sample(h, reserved=0xAD), adpcm(data)))
        out.append((ih, s2))
    yield "adpcm", write(head, patterns, out)

    out = []
    for ih, samples in instruments:
        s2 = []
        for h, data in samples:
            start, length = u32(h, 4), u32(h, 8)
            s2.append((with_sample(h, len(data) * 2, h[14] | 32, loop=(start * 2, length * 2)), data + data))
        out.append((ih, s2))
    yield "stereo", write(head, patterns, out)

    out = []
    for ih, samples in instruments:
        if not samples:
            out.append((ih, samples))
            continue
        ih = bytearray(ih)
        pad = max(23 - len(samples), 7)
        struct.pack_into("<H", ih, 27, len(samples) + pad)
        for n in range(96):
            ih[33 + n] = (ih[33 + n] & 15) + pad
        silent = (with_sample(samples[0][0], 2, 0, loop=(0, 0)), bytes(2))
        out.append((bytes(ih), [silent] * pad + samples))
    yield "32smp", write(head, patterns, out)

    text = b"a song message"
    chunks = b"text" + struct.pack("<I", len(text)) + text
    names = b"".join(b"pattern %02d".ljust(32, b"\0") % i for i in range(len(patterns)))
    chunks += b"PNAM" + struct.pack("<I", len(names)) + names
    yield "chunks", write(head, patterns, instruments, tail=chunks)

    out = [(ih + bytes(300 - len(ih)) if len(ih) == 263 else ih, s) for ih, s in instruments]
    out = [(struct.pack("<I", len(ih)) + ih[4:], s) for ih, s in out]
    yield "headers", write(head, patterns, out, pattern_extra=3)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    src, out_dir = sys.argv[1], sys.argv[2]
    os.makedirs(out_dir, exist_ok=True)
    stem = os.path.splitext(os.path.basename(src))[0]
    with open(src, "rb") as f:
        d = f.read()
    for name, image in variants(d):
        with open(os.path.join(out_dir, f"{stem}-{name}.xm"), "wb") as f:
            f.write(image)


if __name__ == "__main__":
    main()
