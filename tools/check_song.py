#!/usr/bin/env python3
"""Build-time check of the song a player is built around: would the engine's
loader accept it? Walks the image as the loader does and applies the same
refusals (README, "Input limits"), then prints the image's size.
Usage: check_song.py FILE.xm     exit 0 when it loads, 1 with the reason."""
import struct
import sys


class Image:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def seek(self, pos):
        self.pos = max(0, min(pos, len(self.data)))

    def skip(self, n):
        self.seek(self.pos + n)

    def read(self, n):
        chunk = self.data[self.pos:self.pos + n]
        self.pos += len(chunk)
        return chunk + bytes(n - len(chunk))  # short reads leave zeros

    def u8(self):
        return self.read(1)[0]

    def u16(self):
        return struct.unpack("<H", self.read(2))[0]

    def u32(self):
        return struct.unpack("<I", self.read(4))[0]


def refusal(data):
    """The loader's reason for refusing the image, or None when it loads."""
    f = Image(data)
    if f.read(17) != b"Extended Module: ":
        return "not an XM module"
    f.seek(60)
    header_size = f.u32()
    song_length, _restart, channels, patterns, instruments = struct.unpack("<hhhHh", f.read(10))
    _flags, _speed, bpm = struct.unpack("<Hhh", f.read(6))
    if 60 + header_size > len(data):
        return "the header runs past the end of the file"
    if not 1 <= channels <= 32:
        return "fewer than 1 or more than 32 channels"
    if song_length < 1:
        return "no orders to play (song length below 1)"
    if bpm < 1:
        return "a default tempo below 1 BPM"
    if patterns > 256:
        return "more than 256 patterns"
    if instruments < 0:
        return "a negative number of instruments"
    f.seek(60 + header_size)
    for _ in range(patterns):  # cells are decoded one by one, as the loader does
        f.skip(5)
        rows, packed = f.u16(), f.u16()
        if packed == 0:
            continue
        for _ in range(rows * channels):
            if f.pos >= len(data):
                break
            mask = f.u8()
            f.skip(bin(mask & 31).count("1") if mask & 0x80 else 4)
    for _ in range(min(instruments, 128)):
        start = f.pos
        size = f.u32()
        f.skip(23)
        count = f.u16()
        if count > 16:
            return "an instrument with more than 16 samples"
        f.seek(start + max(size, 29 if count == 0 else 241))
        if count == 0:
            continue
        lengths = []
        for _ in range(count):
            length = f.u32()
            f.skip(10)
            sample_type = f.u8()
            f.skip(25)
            lengths.append((length, 2 if sample_type & 16 else 1))
        available = len(data) - f.pos
        for length, width in lengths:
            frames = min(length // width, available // width, 1 << 28)
            stored = length if frames == length // width else frames * width
            f.skip(stored)
            available = max(0, available - stored)
    return None


def main():
    path = sys.argv[1]
    try:
        data = open(path, "rb").read()
    except OSError as error:
        print(f"song {path}: cannot be read: {error.strerror}")
        return 1
    reason = refusal(data)
    if reason:
        print(f"song {path}: the player cannot load it: {reason}")
        return 1
    print(f"song {path}: {len(data)} bytes, loads")
    return 0


if __name__ == "__main__":
    sys.exit(main())
