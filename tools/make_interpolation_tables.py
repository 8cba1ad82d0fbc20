#!/usr/bin/env python3
"""Writes mixer/interpolation_tables.cpp: the coefficients of the cubic and
windowed-sinc interpolations, one row per phase of the position between two
frames.

Usage: tools/make_interpolation_tables.py > mixer/interpolation_tables.cpp

Each row holds integers in units of 2^-14 that add up to exactly 2^14, so a
constant sample passes unchanged at every phase, and row 0 is the frame
itself. The mixer forms its sums from them in integers, exactly; the tables
are written out rather than computed when a program starts, so that every
build reads the same numbers."""
import math

PHASES = 1024
ONE = 1 << 14
KAISER_BETA = 5.0


def catmull_rom(t):
    # Reads frames i-1, i, i+1, i+2 at position i + t.
    return [(-t**3 + 2 * t**2 - t) / 2, (3 * t**3 - 5 * t**2 + 2) / 2,
            (-3 * t**3 + 4 * t**2 + t) / 2, (t**3 - t**2) / 2]


def bessel_i0(z):
    total, term = 1.0, 1.0
    for k in range(1, 40):
        term *= (z / (2 * k)) ** 2
        total += term
    return total


def windowed_sinc(t):
    # Reads frames i-3 .. i+4 at position i + t: sinc at the Nyquist
    # frequency of the sample, under a Kaiser window four frames wide.
    row = []
    for k in range(8):
        x = (k - 3) - t
        sinc = 1.0 if x == 0 else math.sin(math.pi * x) / (math.pi * x)
        u = x / 4
        window = bessel_i0(KAISER_BETA * math.sqrt(max(0.0, 1 - u * u))) / bessel_i0(KAISER_BETA)
        row.append(sinc * window)
    total = sum(row)
    return [c / total for c in row]


def quantised(row):
    ints = [int(math.floor(c * ONE + 0.5)) for c in row]
    # The rounding's leftover goes to the largest coefficient.
    centre = max(range(len(ints)), key=lambda k: ints[k])
    ints[centre] += ONE - sum(ints)
    # The mixer's bound: with frames of at most 2^15 in size, every sum of
    # products over a row, or over any part of it, stays below 2^31.
    assert sum(abs(c) for c in ints) < 4 * ONE
    return ints


def table(name, taps, shape):
    lines = [f"alignas(16) const int16_t {name}[MIX_PHASES][{taps}] = {{"]
    for p in range(PHASES):
        row = quantised(shape(p / PHASES))
        lines.append("    {" + ", ".join(str(c) for c in row) + "},")
    lines.append("};")
    return "\n".join(lines)


def main():
    print("// The coefficient rows of the cubic and windowed-sinc interpolations, one")
    print("// per phase, written by tools/make_interpolation_tables.py (which explains")
    print("// them); every mixer path reads them. Do not edit: run the script.")
    print('#include "mixer/interpolation_tables.h"')
    print()
    print(table("mix_cubic_rows", 4, catmull_rom))
    print()
    print(table("mix_sinc_rows", 8, windowed_sinc))


main()
