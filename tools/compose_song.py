#!/usr/bin/env python3
"""Composes the song that the player carries in its initialised data.

Everything here is made from scratch: every sample is synthesised below and
every pattern is written out note by note, so the module owes nothing to any
other program. The output is deterministic (no clock, no platform random
source), so re-running the script reproduces the committed file byte for byte.

Usage:
    python3 tools/compose_song.py [--out PATH] [--summary] [--check] [--solo CHANNELS]

--summary prints the form, the commands each pattern uses and the level budget;
--check regenerates twice and compares with the file on disk;
--solo kick,bass writes to --out a copy in which only those channels play.
"""

import argparse
import math
import os
import struct
import sys

TARGET_SIZE = 26872          # the player's image size is fixed; the song must fill it exactly
NUM_CHANNELS = 10
ROWS = 64
SPEED = 6
BPM = 112                    # 6 ticks of 2.5/112 s: a 16th note is 0.134 s, 112 beats a minute

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_OUT = os.path.join(HERE, "..", "stream", "embedded_song.xm")

# Channels
KICK, SNARE, HAT, BASS, ARP, PAD1, PAD2, LEAD, ECHO, CRASH = range(NUM_CHANNELS)
CHANNEL_NAMES = ["kick", "snare", "hat", "bass", "arp", "pad1", "pad2", "lead", "echo", "crash"]

# Instruments (1-based numbers as written in cells)
I_KICK, I_SNARE, I_HAT, I_BASS, I_ARP, I_PAD, I_LEAD, I_ECHO, I_CRASH = range(1, 10)

KEY_OFF = 97


# ---------------------------------------------------------------------------
# Deterministic noise and small DSP helpers
# ---------------------------------------------------------------------------

class Noise:
    """xorshift32: the same stream on every machine and every Python version."""

    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFF or 1

    def next(self):
        x = self.state
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        self.state = x
        return x / 2147483648.0 - 1.0


def normalise(xs, peak):
    top = max(abs(v) for v in xs) or 1.0
    return [v * peak / top for v in xs]


def fade_tail(xs, frames):
    """One-shots must end at zero, or the voice stops on a click."""
    n = len(xs)
    frames = min(frames, n)
    for i in range(frames):
        xs[n - frames + i] *= 0.5 + 0.5 * math.cos(math.pi * (i + 1) / frames)
    return xs


# Cycles of 32 * 2^(rel/12) frames put C-4 at 8363 / 32 = 261.3 Hz, 2.6 cents
# below concert pitch; a finetune of 4 lifts the period by 2/64 of a semitone.
TUNE = 4


def playback_rate(relative_note):
    """Frames per second at which cell note C-4 plays a sample with this relative note."""
    return 8363.0 * 2.0 ** (relative_note / 12.0)


# ---------------------------------------------------------------------------
# Samples. Pitched samples hold cycles of `period` frames so that cell note
# C-4 sounds as middle C: 8363 * 2^(rel/12) / period = 261.3 Hz.
# ---------------------------------------------------------------------------

class SampleDef:
    def __init__(self, name, frames, bits, volume, panning, relative_note,
                 finetune=0, loop=None, pingpong=False):
        self.name = name
        self.frames = frames          # floats in -1..1
        self.bits = bits
        self.volume = volume
        self.panning = panning
        self.relative_note = relative_note
        self.finetune = finetune
        self.loop = loop              # (start, length) in frames, or None
        self.pingpong = pingpong

    def quantised(self):
        if self.bits == 8:
            return [max(-128, min(127, int(round(v * 127.0)))) for v in self.frames]
        return [max(-32768, min(32767, int(round(v * 32767.0)))) for v in self.frames]

    def peak(self):
        full = 128.0 if self.bits == 8 else 32768.0
        return max(abs(v) for v in self.quantised()) / full

    def data_bytes(self):
        q = self.quantised()
        out = bytearray()
        prev = 0
        if self.bits == 8:
            for v in q:
                out.append((v - prev) & 0xFF)
                prev = v
        else:
            for v in q:
                out += struct.pack("<H", (v - prev) & 0xFFFF)
                prev = v
        return bytes(out)

    def header(self):
        scale = self.bits // 8
        length = len(self.frames) * scale
        loop_start = loop_length = 0
        kind = 0
        if self.loop:
            loop_start, loop_length = self.loop[0] * scale, self.loop[1] * scale
            assert self.loop[0] + self.loop[1] <= len(self.frames)
            kind = 2 if self.pingpong else 1
        if self.bits == 16:
            kind |= 0x10
        name = self.name.encode("ascii")[:22].ljust(22, b"\0")
        return struct.pack("<IIIBbBBbB", length, loop_start, loop_length, self.volume,
                           self.finetune, kind, self.panning, self.relative_note, 0) + name


def make_kick():
    # A sine that falls from 150 Hz to 46 Hz with a short noisy click: punchy at
    # C-4, and a usable tom when played a few semitones higher.
    rel = 5
    rate = playback_rate(rel)
    n = 2600
    noise = Noise(0x1234567)
    out = []
    phase = 0.0
    lp = 0.0
    for i in range(n):
        t = i / rate
        f = 46.0 + 104.0 * math.exp(-t / 0.032)
        phase += 2.0 * math.pi * f / rate
        body = math.sin(phase) * math.exp(-t / 0.17)
        lp += 0.35 * (noise.next() - lp)
        click = lp * math.exp(-t / 0.004) * 0.6
        out.append(math.tanh(1.6 * (body + click)) / math.tanh(1.6))
    out = fade_tail(out, 300)
    return SampleDef("kick", normalise(out, 0.94), 8, 54, 128, rel)


def make_snare():
    rel = 7
    rate = playback_rate(rel)
    n = 2400
    noise = Noise(0x9E3779B9)
    out = []
    hp_prev_in = hp_out = 0.0
    lp = 0.0
    p1 = p2 = 0.0
    for i in range(n):
        t = i / rate
        w = noise.next()
        # A gentle band: highpass to thin the noise, then a mild lowpass.
        hp_out = 0.92 * (hp_out + w - hp_prev_in)
        hp_prev_in = w
        lp += 0.6 * (hp_out - lp)
        rattle = lp * math.exp(-t / 0.065)
        p1 += 2.0 * math.pi * 186.0 / rate
        p2 += 2.0 * math.pi * 331.0 / rate
        body = (math.sin(p1) + 0.5 * math.sin(p2)) * math.exp(-t / 0.035)
        out.append(0.75 * rattle + 0.55 * body)
    out = fade_tail(out, 300)
    return SampleDef("snare", normalise(out, 0.85), 8, 42, 144, rel)


def make_hat():
    # Bright noise with a metallic edge; it loops (ping-pong, so the turn is
    # seamless) and the instrument's envelope and fadeout give it its length.
    rel = 24
    rate = playback_rate(rel)
    n = 1024
    noise = Noise(0xC0FFEE)
    freqs = [2109.0, 3130.0, 4171.0, 5466.0, 6792.0, 8123.0]
    out = []
    prev = 0.0
    for i in range(n):
        t = i / rate
        metal = sum(1.0 if math.sin(2 * math.pi * f * t) >= 0 else -1.0 for f in freqs) / 6.0
        w = 0.7 * noise.next() + 0.3 * metal
        out.append(w - 0.85 * prev)    # tilt toward the top octave
        prev = w
    return SampleDef("hat", normalise(out, 0.62), 8, 32, 108, rel, loop=(0, n), pingpong=True)


def cosine_cycle(amps, t, period):
    """A cycle built from cosines only is symmetric about its start, so it sounds
    the same played backwards: ping-pong loops over whole cycles are seamless."""
    return sum(a * math.cos(2.0 * math.pi * h * t / period) for h, a in amps if a)


def make_bass():
    # A plucked saw: bright for the first dozen cycles, then a mellow loop.
    rel, period = 12, 64
    attack_cycles, loop_cycles = 12, 2
    n = (attack_cycles + loop_cycles) * period
    out = []
    for i in range(n):
        c = min(i / (attack_cycles * period), 1.0)
        cutoff = 3.0 + 13.0 * (1.0 - c) ** 2
        v = 0.0
        for h in range(1, 24):
            g = 1.0 / (1.0 + (h / cutoff) ** 4)
            v += g * math.sin(2.0 * math.pi * h * i / period) / h
        v += 0.45 * math.sin(2.0 * math.pi * i / period)     # extra weight at the root
        out.append(v)
    return SampleDef("bass", normalise(out, 0.9), 16, 46, 128, rel, finetune=TUNE,
                     loop=(attack_cycles * period, loop_cycles * period))


def make_arp():
    # A soft bell: a few partials in cosine phase, with a brief bright strike.
    rel, period = 12, 64
    attack_cycles = 3
    n = (attack_cycles + 1) * period
    body = [(1, 1.0), (2, 0.32), (3, 0.14), (4, 0.07), (6, 0.03)]
    strike = [(5, 0.22), (7, 0.16), (9, 0.1), (11, 0.06)]
    out = []
    for i in range(n):
        k = min(i / (attack_cycles * period), 1.0)
        s = 0.5 + 0.5 * math.cos(math.pi * k)          # 1 -> 0, smooth at the loop start
        amps = body + [(h, a * s) for h, a in strike]
        out.append(cosine_cycle(amps, i, period))
    return SampleDef("bell", normalise(out, 0.8), 16, 30, 92, rel, finetune=TUNE,
                     loop=(attack_cycles * period, period), pingpong=True)


def make_pad(loop_frames):
    # Three detuned soft saws. Every partial completes a whole number of half
    # cycles over the loop, so the ping-pong turn at either end is smooth.
    rel, period = 0, 32
    assert loop_frames % 16 == 0
    base = 2 * loop_frames // period          # half cycles of the root over the loop
    oscillators = [(base - 1, 0.8), (base, 1.0), (base + 1, 0.8)]
    signs = Noise(0x5EED)
    partials = []
    for m, weight in oscillators:
        for h in range(1, 11):
            amp = weight / h ** 1.25 * (0.55 if h % 2 == 0 else 1.0)
            sign = 1.0 if signs.next() >= 0 else -1.0
            partials.append((h * m / (2.0 * loop_frames), amp * sign))
    out = []
    for i in range(loop_frames):
        out.append(sum(a * math.cos(2.0 * math.pi * f * i) for f, a in partials))
    return SampleDef("pad", normalise(out, 0.75), 16, 40, 128, rel, finetune=TUNE,
                     loop=(0, loop_frames), pingpong=True)


def make_lead(soft=False):
    # Square-ish lead whose hollowness breathes over the ping-pong loop. The
    # echo is the same voice with its top rolled off, as if heard from afar.
    rel, period = 12, 64
    top = 8 if soft else 14
    attack_cycles, loop_cycles = 2, 6
    n = (attack_cycles + loop_cycles) * period
    out = []
    for i in range(n):
        if i < attack_cycles * period:
            bright, hollow = 1.0 - 0.4 * i / (attack_cycles * period), 0.0
        else:
            k = (i - attack_cycles * period) / (loop_cycles * period)
            bright, hollow = 0.6, 0.5 - 0.5 * math.cos(math.pi * k)
        amps = []
        for h in range(1, top):
            if h % 2:
                a = 1.0 / h
            else:
                a = 0.35 * hollow / h
            amps.append((h, a * (1.0 if h < 4 else bright) * (-1) ** (h // 2)))
        out.append(cosine_cycle(amps, i, period))
    if soft:
        return SampleDef("echo", normalise(out, 0.7), 16, 20, 184, rel, finetune=TUNE,
                         loop=(attack_cycles * period, loop_cycles * period), pingpong=True)
    return SampleDef("lead", normalise(out, 0.75), 16, 42, 112, rel, finetune=TUNE,
                     loop=(attack_cycles * period, loop_cycles * period), pingpong=True)


def make_crash(frames):
    # A bright hit that settles into a ping-pong loop of steady noise; the
    # instrument's envelope lets it ring on for two seconds. This last sample
    # absorbs whatever the image has left, so the length of the hit is free.
    rel = 17
    rate = playback_rate(rel)
    tail = 1024
    noise = Noise(0xBADC0DE)
    freqs = [1577.0, 2343.0, 3309.0, 4711.0, 5927.0, 7411.0]
    phases = [0.0] * len(freqs)
    out = []
    prev = 0.0
    hit = frames - tail
    for i in range(frames):
        t = i / rate
        metal = 0.0
        for j, f in enumerate(freqs):
            phases[j] += 2.0 * math.pi * f * (1.0 + 0.002 * math.sin(7.0 * t + j)) / rate
            metal += math.sin(phases[j])
        k = min(i / hit, 1.0)
        w = 0.75 * noise.next() + (0.1 - 0.06 * k) * metal
        x = w - 0.6 * prev
        prev = w
        level = 0.45 + 0.55 * (1.0 - k) ** 2
        out.append(x * level * min(1.0, i / 30.0))
    return SampleDef("crash", normalise(out, 0.6), 8, 26, 150, rel,
                     loop=(hit, tail), pingpong=True)


class InstrumentDef:
    def __init__(self, name, sample, env=None, sustain=None, loop=None, fadeout=0,
                 vib=(0, 0, 0, 0)):
        self.name = name
        self.sample = sample
        self.env = env or []
        self.sustain = sustain
        self.loop = loop
        self.fadeout = fadeout
        self.vib = vib              # type, sweep, depth, rate

    def bytes(self):
        assert len(self.env) <= 12
        vol_type = 0
        if self.env:
            vol_type = 1
            if self.sustain is not None:
                vol_type |= 2
            if self.loop is not None:
                vol_type |= 4
                assert self.loop[0] < len(self.env)
        assert self.vib[0] <= 3
        env = bytearray(48)
        for i, (x, y) in enumerate(self.env):
            struct.pack_into("<HH", env, i * 4, x, y)
        head = struct.pack("<I", 263) + self.name.encode("ascii")[:22].ljust(22, b"\0")
        head += struct.pack("<BHI", 0, 1, 40)
        head += bytes(96)                     # every note plays sample 0
        head += bytes(env) + bytes(48)        # volume envelope, no panning envelope
        loop_start, loop_end = self.loop if self.loop else (0, 0)
        head += struct.pack("<BBBBBBBBBBBBBBH", len(self.env), 0, self.sustain or 0,
                            loop_start, loop_end, 0, 0, 0, vol_type, 0,
                            self.vib[0], self.vib[1], self.vib[2], self.vib[3], self.fadeout)
        head += bytes(263 - len(head))
        assert len(head) == 263
        return head + self.sample.header() + self.sample.data_bytes()


# ---------------------------------------------------------------------------
# Notes and patterns
# ---------------------------------------------------------------------------

NOTE_NAMES = {"C-": 0, "C#": 1, "D-": 2, "D#": 3, "E-": 4, "F-": 5, "F#": 6, "G-": 7,
              "G#": 8, "A-": 9, "A#": 10, "B-": 11}


def n(name):
    """'A-4' -> cell note (C-0 is 1)."""
    return NOTE_NAMES[name[:2]] + 12 * int(name[2]) + 1


def vol_set(v):
    assert 0 <= v <= 64
    return 0x10 + v


class Pattern:
    def __init__(self, name, rows=ROWS):
        self.name = name
        self.rows = rows
        self.cells = [[[0, 0, 0, 0, 0] for _ in range(NUM_CHANNELS)] for _ in range(rows)]

    def put(self, row, ch, note=None, ins=None, vol=None, fx=None, param=None):
        if not 0 <= row < self.rows:
            return
        cell = self.cells[row][ch]
        for i, value in enumerate((note, ins, vol, fx, param)):
            if value is not None:
                cell[i] = value

    def get(self, row, ch):
        return self.cells[row][ch]

    def clear(self, row, ch):
        self.cells[row][ch] = [0, 0, 0, 0, 0]

    def packed(self):
        out = bytearray()
        for row in self.cells:
            for cell in row:
                assert 0 <= cell[0] <= 97
                if all(cell):
                    out += bytes(cell)
                    continue
                mask = 0x80
                for bit, value in enumerate(cell):
                    if value:
                        mask |= 1 << bit
                out.append(mask)
                out += bytes(v for v in cell if v)
        return bytes(out)

    def bytes(self):
        data = self.packed()
        return struct.pack("<IBHH", 9, 0, self.rows, len(data)) + data


THEME = [("A", "m"), ("F", "M"), ("C", "M"), ("G", "M")]
VARIATION = [("D", "m"), ("A", "m"), ("F", "M"), ("E", "M")]

BASS_ROOT = {"A": n("A-1"), "F": n("F-1"), "C": n("C-2"), "G": n("G-1"),
             "D": n("D-2"), "E": n("E-1")}
ARP_ROOT = {"A": n("A-3"), "F": n("F-3"), "C": n("C-4"), "G": n("G-3"),
            "D": n("D-4"), "E": n("E-3")}
ARP_SHAPE = {"m": 0x37, "M": 0x47}
# Two pad voices move by step between chords (lower, upper).
PAD_VOICING = {("A", "m"): ("C-4", "E-4"), ("F", "M"): ("C-4", "F-4"),
               ("C", "M"): ("C-4", "E-4"), ("G", "M"): ("B-3", "D-4"),
               ("D", "m"): ("D-4", "F-4"), ("E", "M"): ("B-3", "E-4")}


def drums_groove(p, bars, fill_last=False, ghosts=True, hat_level=(24, 34)):
    for bar in bars:
        b = bar * 16
        p.put(b + 0, KICK, n("C-4"), I_KICK)
        p.put(b + 8, KICK, n("C-4"), I_KICK)
        p.put(b + 10, KICK, n("C-4"), I_KICK, 0x80 + 14)      # softer second kick
        p.put(b + 4, SNARE, n("C-4"), I_SNARE)
        p.put(b + 12, SNARE, n("C-4"), I_SNARE)
        if ghosts and bar % 2 == 1:
            p.put(b + 7, SNARE, n("C-4"), I_SNARE, vol_set(12))
            p.put(b + 15, SNARE, n("C-4"), I_SNARE, vol_set(16))
        for r in range(0, 16, 2):
            level = hat_level[1] if r % 4 == 2 else hat_level[0]
            if r == 14:
                p.put(b + r, HAT, n("C-4"), I_HAT, vol_set(level))           # open: rings
            else:
                p.put(b + r, HAT, n("C-4"), I_HAT, vol_set(level), 0x14, 0)  # closed
    if fill_last:
        b = bars[-1] * 16
        p.clear(b + 10, KICK)
        for r, level in ((8, 16), (10, 20), (11, 23), (12, 26), (13, 29), (14, 32), (15, 36)):
            p.put(b + r, SNARE, n("C-4"), I_SNARE, vol_set(level))
        for r, tom in ((9, "A-4"), (11, "F-4"), (13, "D-4")):
            p.put(b + r, KICK, n(tom), I_KICK, vol_set(44))   # the kick, tuned up, as toms


def drums_halftime(p, bars):
    for bar in bars:
        b = bar * 16
        p.put(b + 0, KICK, n("C-4"), I_KICK)
        p.put(b + 6, KICK, n("C-4"), I_KICK, 0x80 + 10)
        p.put(b + 10, KICK, n("C-4"), I_KICK)
        p.put(b + 8, SNARE, n("C-4"), I_SNARE, 0x90 + 4)     # backbeat, a touch harder
        p.put(b + 14, SNARE, n("C-4"), I_SNARE, vol_set(14))
        for r in range(16):
            level = 30 if r % 4 == 0 else (22 if r % 2 == 0 else 13)
            if r == 6:
                p.put(b + r, HAT, n("C-4"), I_HAT, vol_set(26))
            else:
                p.put(b + r, HAT, n("C-4"), I_HAT, vol_set(level), 0x14, 0)


def bass_line(p, chords, style, first_bar=0):
    for i, (root, _) in enumerate(chords):
        bar = first_bar + i
        b = bar * 16
        r = BASS_ROOT[root]
        if style == "drive":
            for row, interval, length in ((0, 0, 3), (3, 0, 2), (6, 12, 2), (8, 0, 3),
                                          (11, 0, 2), (14, 12, 2)):
                p.put(b + row, BASS, r + interval, I_BASS)
                if length == 2 and row + 2 < 16 and row + 2 not in (3, 6, 8, 11, 14):
                    p.put(b + row + 2, BASS, KEY_OFF)
        elif style == "glide":
            for row, interval in ((0, 0), (6, 12), (8, 0), (12, 7), (14, 12)):
                p.put(b + row, BASS, r + interval, I_BASS)
            if i + 1 < len(chords):
                nxt = BASS_ROOT[chords[i + 1][0]]
                p.put(b + 15, BASS, nxt + 12, None, None, 3, 0x18)     # slide into the next bar
        elif style == "long":
            p.put(b + 0, BASS, r, I_BASS)
            p.put(b + 14, BASS, KEY_OFF)


def arp_line(p, chords, first_bar=0, volumes=None, rows=(0, 3, 6, 8, 11, 14), soft=None):
    for i, (root, quality) in enumerate(chords):
        bar = first_bar + i
        b = bar * 16
        base = ARP_ROOT[root]
        shape = ARP_SHAPE[quality]
        for r in range(16):
            p.put(b + r, ARP, fx=0, param=shape)
        for k, r in enumerate(rows):
            note = base + (12 if k % 2 else 0)
            vol = None
            if volumes is not None:
                vol = vol_set(volumes[i] if isinstance(volumes, list) else volumes)
            elif soft and r in soft:
                vol = 0x60 + 2             # off-beat notes sink as they sound
            p.put(b + r, ARP, note, I_ARP, vol)


def pad_chords(p, chords, first_bar=0):
    for i, chord in enumerate(chords):
        lower, upper = PAD_VOICING[chord]
        b = (first_bar + i) * 16
        p.put(b, PAD1, n(lower), None, 0xF1)      # glide: the pad never re-attacks
        p.put(b, PAD2, n(upper), None, 0xF1)


def pad_drift(p, left_dir, right_dir):
    """Slow stereo drift of the two pad voices, a few units per beat."""
    for r in range(2, ROWS, 4):
        p.put(r, PAD1, vol=(0xE0 if left_dir > 0 else 0xD0) + 1)
        p.put(r, PAD2, vol=(0xE0 if right_dir > 0 else 0xD0) + 1)


def lead_line(p, events):
    """events: (row, note name, length, options). A plain note carries the
    instrument; a glide ('g') slides from the previous note without a new attack.
    The note ends with a key-off when the next event does not follow at once."""
    starts = {e[0] for e in events}
    for row, name, length, *opt in events:
        opts = opt[0] if opt else {}
        note = n(name)
        if "g" in opts:
            p.put(row, LEAD, note, None, opts.get("vol"), 3, opts["g"])
        else:
            p.put(row, LEAD, note, I_LEAD, opts.get("vol"))
        if "v" in opts:                                   # vibrato after the attack
            for r in range(row + 2, row + length):
                p.put(r, LEAD, fx=4, param=opts["v"] if r == row + 2 else 0)
        if "b" in opts:                                   # the same, from the volume column
            p.put(row + 1, LEAD, vol=0xA0 + 5)
            for r in range(row + 2, row + length):
                p.put(r, LEAD, vol=0xB0 + opts["b"])
        if "swell" in opts:                               # (amount per tick, rows)
            for r in range(row + 1, row + 1 + opts["swell"][1]):
                p.put(r, LEAD, vol=0x70 + opts["swell"][0])
        if "fall" in opts:                                # glide on while it fades
            for r in range(row + 1, row + length):
                p.put(r, LEAD, fx=5, param=opts["fall"] if r == row + 1 else 0)
        if "fade" in opts:
            for r in range(row + 2, row + length):
                p.put(r, LEAD, fx=0xA, param=opts["fade"] if r == row + 2 else 0)
        end = row + length
        if end < p.rows and end not in starts and not opts.get("tie"):
            p.put(end, LEAD, KEY_OFF)


def echo_of_lead(p, delay=3):
    """A dotted-eighth echo of the lead on its own channel; its instrument makes it
    softer, duller and places it to the right."""
    for row in range(p.rows - delay):
        note, ins, vol, fx, param = p.get(row, LEAD)
        if 0x10 <= vol <= 0x9F:
            vol = 0          # the echo keeps its own level
        if ins:
            ins = I_ECHO
        if note or ins or vol or fx or param:
            p.put(row + delay, ECHO, note, ins, vol, fx, param)


# ---------------------------------------------------------------------------
# The song: intro, theme, answer, variation, climax, theme, turnaround
# ---------------------------------------------------------------------------

def build_patterns():
    pats = []

    # 0: intro. Pads fade in over a faint bell arpeggio that grows bar by bar,
    # then hats, bass and a snare roll lead into the theme.
    p = Pattern("intro")
    p.put(0, CRASH, fx=0xF, param=SPEED)
    p.put(0, KICK, fx=0xF, param=BPM)
    p.put(0, PAD1, n("C-4"), I_PAD, vol_set(12), 0xA, 0x10)
    p.put(0, PAD2, n("E-4"), I_PAD, vol_set(12), 0xA, 0x10)
    p.put(1, PAD1, vol=0xC0 + 5)
    p.put(1, PAD2, vol=0xC0 + 11)
    for r in range(4, 20, 4):
        p.put(r, PAD1, fx=0xA, param=0)       # keeps sliding up with the remembered speed
        p.put(r, PAD2, fx=0xA, param=0)
    for i, chord in enumerate(THEME[1:], start=1):
        lower, upper = PAD_VOICING[chord]
        p.put(i * 16, PAD1, n(lower), None, 0xF1)
        p.put(i * 16, PAD2, n(upper), None, 0xF1)
    arp_line(p, THEME, volumes=[8, 14, 22, 30])
    for r in range(32, 64, 2):
        closed = r != 46 and r != 62
        level = 14 + (r - 32) // 2
        p.put(r, HAT, n("C-4"), I_HAT, vol_set(level), *((0x14, 0) if closed else ()))
    p.put(32, BASS, n("C-2"), I_BASS)
    p.put(46, BASS, KEY_OFF)
    for row, note in ((48, "G-1"), (56, "G-1"), (59, "G-1"), (62, "G-2")):
        p.put(row, BASS, n(note), I_BASS)
    p.put(58, BASS, KEY_OFF)
    for r in (48, 52, 56, 60):
        p.put(r, KICK, n("C-4"), I_KICK)
    for r, level in ((56, 10), (58, 14), (59, 18), (60, 22), (61, 26), (62, 30), (63, 34)):
        p.put(r, SNARE, n("C-4"), I_SNARE, vol_set(level))
    lead_line(p, [(56, "E-5", 4, {"vol": vol_set(20), "swell": (1, 3), "tie": True}),
                  (60, "G-5", 4, {"g": 0x06})])
    pats.append(p)

    # 1: theme.
    p = Pattern("theme")
    p.put(0, CRASH, n("C-4"), I_CRASH, None, 0xF, BPM)    # the turnaround slows down; resume
    drums_groove(p, range(4))
    bass_line(p, THEME, "drive")
    arp_line(p, THEME)
    pad_chords(p, THEME)
    p.put(1, PAD1, vol=0xC0 + 5)
    p.put(1, PAD2, vol=0xC0 + 11)
    lead_line(p, [(0, "A-4", 3), (3, "C-5", 3), (6, "E-5", 4), (10, "D-5", 2),
                  (12, "C-5", 2), (14, "D-5", 2),
                  (16, "C-5", 6, {"v": 0x62}), (22, "A-4", 2), (24, "F-5", 6, {"v": 0x62}),
                  (30, "E-5", 2),
                  (32, "E-5", 6, {"b": 2}), (38, "D-5", 2), (40, "C-5", 4), (44, "G-4", 2),
                  (46, "C-5", 2),
                  (48, "D-5", 10, {"v": 0x63}), (58, "B-4", 2), (60, "D-5", 3)])
    echo_of_lead(p)
    pats.append(p)

    # 2: the theme answered, reaching higher.
    p = Pattern("answer")
    drums_groove(p, range(4), hat_level=(22, 32))
    for r in range(1, 64, 2):                         # soft sixteenths fill the gaps
        if r % 16 != 15:
            p.put(r, HAT, n("C-4"), I_HAT, vol_set(10), 0x14, 0)
    bass_line(p, THEME, "drive")
    arp_line(p, THEME)
    pad_chords(p, THEME)
    lead_line(p, [(0, "A-4", 3), (3, "C-5", 3), (6, "E-5", 4), (10, "G-5", 2),
                  (12, "A-5", 4, {"g": 0x08}),
                  (16, "A-5", 4), (20, "G-5", 2), (22, "F-5", 2), (24, "E-5", 4),
                  (28, "C-5", 4),
                  (32, "E-5", 4), (36, "D-5", 2), (38, "C-5", 2), (40, "G-5", 6, {"v": 0x62}),
                  (46, "E-5", 2),
                  (48, "D-5", 8, {"b": 3}), (56, "F-5", 4), (60, "E-5", 2), (62, "D-5", 2)])
    echo_of_lead(p)
    pats.append(p)

    # 3: variation in D minor colours, half-time drums, the pads drift apart.
    p = Pattern("variation")
    p.put(0, CRASH, n("C-4"), I_CRASH, vol_set(22))
    drums_halftime(p, range(4))
    bass_line(p, VARIATION, "glide")
    arp_line(p, VARIATION, soft=(3, 11))
    pad_chords(p, VARIATION)
    pad_drift(p, +1, -1)
    lead_line(p, [(0, "F-5", 6), (6, "A-5", 6, {"g": 0x06}), (12, "G-5", 2), (14, "F-5", 2),
                  (16, "E-5", 8, {"v": 0x52}), (24, "C-5", 4), (28, "E-5", 4),
                  (32, "A-5", 6), (38, "G-5", 2), (40, "F-5", 4), (44, "A-5", 2),
                  (46, "C-6", 2),
                  (48, "B-5", 8, {"v": 0x63}), (56, "G#5", 4), (60, "E-5", 4, {"fade": 0x02})])
    echo_of_lead(p)
    pats.append(p)

    # 4: the variation climbs to its peak, falls to the leading note and fills.
    p = Pattern("climax")
    drums_halftime(p, range(3))
    drums_groove(p, [3], fill_last=True, ghosts=False)
    bass_line(p, VARIATION, "glide")
    arp_line(p, VARIATION, soft=(3, 11))
    pad_chords(p, VARIATION)
    pad_drift(p, -1, +1)
    lead_line(p, [(0, "A-5", 4), (4, "D-6", 4, {"g": 0x10}), (8, "C-6", 2), (10, "A-5", 2),
                  (12, "F-5", 4),
                  (16, "E-5", 6, {"vol": vol_set(36), "swell": (1, 3)}), (22, "A-5", 2), (24, "G-5", 2), (26, "E-5", 2),
                  (28, "C-5", 4),
                  (32, "F-5", 4), (36, "A-5", 4), (40, "C-6", 4), (44, "A-5", 4),
                  (48, "B-5", 8, {"v": 0x63}), (56, "G#5", 6, {"g": 0x08, "fall": 0x01})])
    echo_of_lead(p)
    pats.append(p)

    # 5: turnaround. The theme once more, ornamented, ending G - E and easing
    # the tempo so that the return to the theme lands as a downbeat.
    p = Pattern("turnaround")
    drums_groove(p, range(4), fill_last=True)
    bass_line(p, THEME[:3], "drive")
    p.put(48, BASS, n("G-1"), I_BASS)
    p.put(51, BASS, n("G-1"), I_BASS)
    p.put(54, BASS, n("G-2"), I_BASS)
    p.put(56, BASS, n("E-1"), I_BASS)
    p.put(59, BASS, n("E-2"), I_BASS)
    p.put(62, BASS, n("G#1"), I_BASS)
    arp_line(p, THEME[:3])
    for r in range(48, 64):
        p.put(r, ARP, fx=0, param=0x47)
    for r, note in ((48, "G-3"), (51, "G-4"), (54, "G-3"), (56, "E-3"), (59, "E-4"), (62, "E-3")):
        p.put(r, ARP, n(note), I_ARP)
    pad_chords(p, THEME)
    p.put(56, PAD2, n("E-4"), None, 0xF1)
    lead_line(p, [(0, "E-5", 3), (3, "A-5", 3), (6, "C-6", 4, {"v": 0x52}), (10, "B-5", 2),
                  (12, "A-5", 2), (14, "G-5", 2),
                  (16, "A-5", 6, {"b": 2}), (22, "F-5", 2), (24, "C-6", 6, {"v": 0x62}),
                  (30, "A-5", 2),
                  (32, "G-5", 6), (38, "E-5", 2), (40, "C-5", 4), (44, "E-5", 2), (46, "G-5", 2),
                  (48, "D-6", 6, {"v": 0x62}), (54, "B-5", 2), (56, "G#5", 4), (60, "B-5", 2),
                  (62, "E-5", 2)])
    echo_of_lead(p)
    p.put(56, CRASH, fx=0xF, param=BPM - 4)
    p.put(60, CRASH, fx=0xF, param=BPM - 8)
    p.put(62, CRASH, fx=0xF, param=BPM - 14)
    pats.append(p)
    return pats


ORDER = [0, 1, 2, 3, 4, 1, 5]
RESTART = 1


def build_instruments(pad_frames, crash_frames):
    return [
        InstrumentDef("kick", make_kick()),
        InstrumentDef("snare", make_snare()),
        InstrumentDef("hat", make_hat(), env=[(0, 64), (2, 46), (8, 26), (24, 8), (40, 0)],
                      fadeout=8192),
        InstrumentDef("bass", make_bass(), env=[(0, 64), (4, 56), (20, 44), (28, 0)],
                      sustain=2, fadeout=2048),
        InstrumentDef("bell", make_arp(),
                      env=[(0, 64), (3, 48), (12, 30), (30, 14), (70, 0)], fadeout=1024),
        InstrumentDef("pad", make_pad(pad_frames),
                      env=[(0, 0), (32, 48), (64, 40), (96, 48)], loop=(1, 3), fadeout=384,
                      vib=(0, 0, 3, 5)),
        InstrumentDef("lead", make_lead(),
                      env=[(0, 40), (2, 64), (8, 52), (24, 0)], sustain=2, fadeout=1024,
                      vib=(0, 48, 5, 22)),
        InstrumentDef("echo", make_lead(soft=True),
                      env=[(0, 40), (2, 64), (8, 52), (24, 0)], sustain=2, fadeout=1024,
                      vib=(0, 48, 5, 22)),
        InstrumentDef("crash", make_crash(crash_frames),
                      env=[(0, 64), (4, 50), (20, 28), (60, 10), (110, 0)]),
    ]


PAD_FRAMES = 1984


def module_bytes(crash_frames):
    pats = build_patterns()
    instruments = build_instruments(PAD_FRAMES, crash_frames)
    head = bytearray()
    head += b"Extended Module: "
    head += b"xmring theme".ljust(20, b" ")
    head += b"\x1a"
    head += b"xmring compose_song".ljust(20, b" ")
    head += struct.pack("<H", 0x0104)
    orders = bytes(ORDER) + bytes(256 - len(ORDER))
    head += struct.pack("<IHHHHHHHH", 276, len(ORDER), RESTART, NUM_CHANNELS, len(pats),
                        len(instruments), 1, SPEED, BPM) + orders
    assert len(head) == 336
    body = b"".join(p.bytes() for p in pats)
    inst = b"".join(i.bytes() for i in instruments)
    return bytes(head + body + inst), pats, instruments


def compose():
    probe, _, _ = module_bytes(3000)
    crash_frames = 3000 + TARGET_SIZE - len(probe)
    assert crash_frames >= 1800, "the song has outgrown its image: %d" % crash_frames
    data, pats, instruments = module_bytes(crash_frames)
    assert len(data) == TARGET_SIZE, len(data)
    return data, pats, instruments


# ---------------------------------------------------------------------------
# Reports
# ---------------------------------------------------------------------------

VOLCOL_NAMES = [(0x10, 0x50, "vol set"), (0x60, 0x6F, "vol slide down"),
                (0x70, 0x7F, "vol slide up"), (0x80, 0x8F, "fine vol down"),
                (0x90, 0x9F, "fine vol up"), (0xA0, 0xAF, "vib speed"),
                (0xB0, 0xBF, "vib depth"), (0xC0, 0xCF, "set pan"),
                (0xD0, 0xDF, "pan slide left"), (0xE0, 0xEF, "pan slide right"),
                (0xF0, 0xFF, "tone porta")]
FX_NAMES = {0: "0 arpeggio", 3: "3 tone porta", 4: "4 vibrato", 5: "5 porta+vol slide",
            0xA: "A vol slide", 0xF: "F speed/tempo", 0x14: "14 key off"}


def commands_used(p):
    used = set()
    for row in p.cells:
        for note, ins, vol, fx, param in row:
            if note == KEY_OFF:
                used.add("note key-off")
            elif note:
                used.add("note")
            if ins:
                used.add("instrument")
            for lo, hi, name in VOLCOL_NAMES:
                if lo <= vol <= hi:
                    used.add("v:" + name)
            if fx or param:
                used.add("fx " + FX_NAMES.get(fx, hex(fx)))
    return sorted(used)


def level_bound(pats, instruments):
    """An upper bound on the output, per side, as a fraction of full scale. For
    every row it adds up, over the channels, the largest gain the channel can
    have in that row times the largest sample value it can reach there: a
    one-shot counts only the frames it can play during the row, a looped sample
    its whole peak, and an envelope its highest point. During a note change the
    old voice ramps down while the new one ramps up over the same frames, so
    their sum never exceeds the larger of the two."""
    vol = [0] * NUM_CHANNELS
    pan = [128] * NUM_CHANNELS
    latched = [0] * NUM_CHANNELS
    memo = [0] * NUM_CHANNELS
    shot = [None] * NUM_CHANNELS        # (sample, position at row start, frames/s, instrument)
    fresh = [None] * NUM_CHANNELS       # the note triggered on this row, if any
    attack = [(0.0, 0.0)] * NUM_CHANNELS  # gain of a fresh note before this row's slides
    env_tick = [0] * NUM_CHANNELS       # ticks since the channel's envelope restarted
    worst = [0.0, 0.0, ""]
    bpm = BPM
    abs_frames = {}

    def sample_abs(s):
        if id(s) not in abs_frames:
            q = s.quantised()
            full = 128.0 if s.bits == 8 else 32768.0
            abs_frames[id(s)] = [abs(v) / full for v in q]
        return abs_frames[id(s)]

    def reach(voices, c, row_s):
        """The largest sample value the channel's voice can reach during this row,
        scaled by the highest point of its envelope."""
        if not voices[c]:
            return 0.0
        smp, pos, rate, inst = voices[c]
        frames = sample_abs(smp)
        env = envelope_reach(inst, env_tick[c]) / 64.0
        if smp.loop:
            return max(frames) * env
        first = int(pos)
        last = int(pos + rate * row_s * 1.06) + 2    # arpeggio: up to a seventh higher
        return max(frames[first:last], default=0.0) * env

    def envelope_reach(inst, tick):
        """Highest envelope level from this tick to the end of the row. Only an
        envelope that neither holds nor loops is followed in time."""
        if not inst.env:
            return 64
        if inst.sustain is not None or inst.loop is not None:
            return max(y for _, y in inst.env)
        best = 0
        for k in range(tick, tick + SPEED + 1):
            level = inst.env[-1][1]
            for (x0, y0), (x1, y1) in zip(inst.env, inst.env[1:]):
                if x0 <= k <= x1:
                    level = max(y0, y1) if x1 == x0 else y0 + (y1 - y0) * (k - x0) / (x1 - x0)
                    break
            best = max(best, math.ceil(level))
        return best

    def gain(c):
        v = round(vol[c] * 255 / 128)
        p = max(0, min(255, pan[c]))
        return ((255 - p) * v // 255 / 255.0, p * v // 255 / 255.0)

    for rnd in range(2):
        for o in (ORDER if rnd == 0 else ORDER[RESTART:]):
            p = pats[o]
            for r in range(p.rows):
                for c in range(NUM_CHANNELS):
                    if p.get(r, c)[3] == 0xF and p.get(r, c)[4] >= 32:
                        bpm = p.get(r, c)[4]
                row_s = SPEED * 2.5 / bpm
                start = [gain(c) for c in range(NUM_CHANNELS)]
                for c in range(NUM_CHANNELS):
                    note, ins, vc, fx, param = p.get(r, c)
                    porta = fx in (3, 5) or vc >= 0xF0
                    if ins and not porta:
                        latched[c] = ins
                    inst = instruments[latched[c] - 1] if latched[c] else None
                    if ins and inst:
                        vol[c] = inst.sample.volume
                        pan[c] = inst.sample.panning
                        env_tick[c] = 0
                    if note and note != KEY_OFF and not porta and inst:
                        rate = playback_rate(inst.sample.relative_note + note - 49)
                        fresh[c] = (inst.sample, 0.0, rate, inst)
                    ticks = SPEED - 1
                    hi = vc >> 4
                    attack[c] = gain(c)
                    if 0x10 <= vc <= 0x50:
                        vol[c] = vc - 0x10
                        attack[c] = gain(c)
                    elif hi in (6, 8):
                        vol[c] = max(0, vol[c] - (vc & 15) * (1 + (ticks if hi == 6 else 0)))
                    elif hi in (7, 9):
                        vol[c] = min(64, vol[c] + (vc & 15) * (1 + (ticks if hi == 7 else 0)))
                    elif hi == 0xC:
                        pan[c] = 16 * (vc & 15)
                    elif hi == 0xD:
                        pan[c] -= (vc & 15) * ticks
                    elif hi == 0xE:
                        pan[c] += (vc & 15) * ticks
                    if fx in (0xA, 5):
                        if param:
                            memo[c] = param
                        if memo[c] >> 4:
                            vol[c] = min(64, vol[c] + (memo[c] >> 4) * ticks)
                        else:
                            vol[c] = max(0, vol[c] - (memo[c] & 15) * ticks)
                end = [gain(c) for c in range(NUM_CHANNELS)]
                now = []
                for c in range(NUM_CHANNELS):
                    old = reach(shot, c, row_s) * 1.0
                    if fresh[c]:
                        # the old voice fades from its gain while the new one rises to its own
                        shot[c] = fresh[c]
                        new = reach(shot, c, row_s)
                        g = tuple(max(a * old, b * new, d * new)
                                  for a, b, d in zip(start[c], end[c], attack[c]))
                    else:
                        g = tuple(max(a, b) * old for a, b in zip(start[c], end[c]))
                    now.append(g)
                    if shot[c] and not shot[c][0].loop:
                        s_, pos, rate, inst = shot[c]
                        shot[c] = (s_, pos + rate * row_s, rate, inst)
                    env_tick[c] += SPEED
                fresh = [None] * NUM_CHANNELS
                for side in (0, 1):
                    total = sum(now[c][side] for c in range(NUM_CHANNELS))
                    if total > worst[side]:
                        worst[side] = total
                        if total >= max(worst[0], worst[1]):
                            parts = ", ".join("%s %.3f" % (CHANNEL_NAMES[c], now[c][side])
                                              for c in range(NUM_CHANNELS))
                            worst[2] = "pattern %s row %d (%s)" % (p.name, r, parts)
    return worst


def summary(data, pats, instruments):
    def seconds(orders):
        total, bpm = 0.0, BPM
        for o in orders:
            for r in range(pats[o].rows):
                for c in range(NUM_CHANNELS):
                    fx, param = pats[o].get(r, c)[3:5]
                    if fx == 0xF and param >= 32:
                        bpm = param
                total += SPEED * round(44100 * 2.5 / bpm) / 44100
        return total

    print("size %d bytes, %d channels, %d patterns, order %s, restart %d"
          % (len(data), NUM_CHANNELS, len(pats), ORDER, RESTART))
    print("speed %d at %d BPM (a row is %.4f s), easing to %d BPM in the turnaround's last"
          " rows; first pass %.2f s, then a loop of %.2f s" % (SPEED, BPM, SPEED * 2.5 / BPM,
                                                         BPM - 14, seconds(ORDER),
                                                         seconds(ORDER[RESTART:])))
    for i, p in enumerate(pats):
        print("pattern %d %-10s %4d bytes: %s" % (i, p.name, len(p.bytes()),
                                                  ", ".join(commands_used(p))))
    for i, ins in enumerate(instruments):
        s = ins.sample
        kind = "ping-pong" if s.loop and s.pingpong else ("forward" if s.loop else "one-shot")
        print("instrument %d %-6s %2d-bit %5d frames %-9s peak %.2f vol %d pan %d" %
              (i + 1, ins.name, s.bits, len(s.frames), kind, s.peak(), s.volume, s.panning))
    left, right, where = level_bound(pats, instruments)
    print("upper bound of the output: left %.3f, right %.3f of full scale (%.1f dBFS), at %s"
          % (left, right, 20 * math.log10(max(left, right)), where))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--out", default=DEFAULT_OUT)
    ap.add_argument("--summary", action="store_true")
    ap.add_argument("--check", action="store_true")
    ap.add_argument("--solo", help="comma-separated channel names: write a copy in which only"
                    " these channels play (for listening to one part), to --out")
    args = ap.parse_args()
    data, pats, instruments = compose()
    if args.solo:
        keep = {CHANNEL_NAMES.index(name) for name in args.solo.split(",")}
        for p in pats:
            for r in range(p.rows):
                for c in range(NUM_CHANNELS):
                    cell = p.get(r, c)
                    if c not in keep and not (cell[3] == 0xF):
                        p.clear(r, c)
                    elif c not in keep:
                        p.cells[r][c] = [0, 0, 0, 0xF, cell[4]]
        head = data[:336]
        body = b"".join(p.bytes() for p in pats)
        data = head + body + b"".join(i.bytes() for i in instruments)
        args.summary = False
        args.check = False
    if args.check:
        again, _, _ = compose()
        same_disk = os.path.exists(args.out) and open(args.out, "rb").read() == data
        print("regenerated twice identically: %s; matches %s: %s"
              % (again == data, args.out, same_disk))
        return 0 if again == data and same_disk else 1
    with open(args.out, "wb") as f:
        f.write(data)
    if args.summary:
        summary(data, pats, instruments)
    return 0


if __name__ == "__main__":
    sys.exit(main())
