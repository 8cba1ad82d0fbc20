#!/usr/bin/env python3
"""compare_capture.py on made-up recordings: dropouts of silence are skipped
and counted, every other difference fails. Run: python3 test_compare_capture.py"""
import os
import random
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import compare_capture as cc  # noqa: E402

RATE = cc.RATE


def frames(count, seed):
    """Sound with no silent frame, different for every seed."""
    rng = random.Random(seed)
    return bytes(rng.randrange(1, 256) for _ in range(count * 4))


def silence(count):
    return b"\0" * (count * 4)


# A 3-second render: sound, a silent stretch of 0.1 s from 1.5 s on, sound.
SILENT_AT = RATE * 3 // 2
RENDER = frames(SILENT_AT, 1) + silence(RATE // 10) + frames(RATE * 3 - SILENT_AT - RATE // 10, 2)


def f(n):
    return n * 4


def recorded(*parts):
    """The card's idle silence, the parts, then silence after the player stopped."""
    return silence(1000) + b"".join(parts) + silence(RATE // 2)


def with_dropouts(render, *dropouts):
    """The render with (frame, length) runs of silence inserted."""
    out, last = [], 0
    for at, length in sorted(dropouts):
        out += [render[f(last):f(at)], silence(length)]
        last = at
    out.append(render[f(last):])
    return b"".join(out)


class Cases(unittest.TestCase):
    def check(self, capture, ok, dropouts=(), min_seconds=2, identical=None):
        r = cc.compare(capture, RENDER, min_seconds)
        self.assertEqual(r.ok, ok, r.report())
        self.assertEqual(r.dropouts, list(dropouts), r.report())
        if identical is not None:
            self.assertEqual(r.identical, identical, r.report())
        return r

    def test_accepted(self):
        # (name, recording, dropouts as (render frame, length), frames of the render heard)
        cases = [
            ("exact", recorded(RENDER), [], RATE * 3),
            ("stopped at 2.5 s", recorded(RENDER[:f(RATE * 5 // 2)]), [], RATE * 5 // 2),
            ("one dropout of 220 frames", recorded(with_dropouts(RENDER, (RATE, 220))),
             [(RATE, 220)], RATE * 3),
            ("two dropouts", recorded(with_dropouts(RENDER, (5000, 1), (RATE * 2, 3000))),
             [(5000, 1), (RATE * 2, 3000)], RATE * 3),
            # As a loaded machine recorded them: bursts a few thousand frames apart.
            ("a burst of dropouts",
             recorded(with_dropouts(RENDER, (1102, 1760), (11689, 220), (13895, 440), (16101, 220))),
             [(1102, 1760), (11689, 220), (13895, 440), (16101, 220)], RATE * 3),
            ("dropouts one frame apart", recorded(with_dropouts(RENDER, (RATE, 220), (RATE + 1, 220))),
             [(RATE, 220), (RATE + 1, 220)], RATE * 3),
            ("a dropout of exactly a second", recorded(with_dropouts(RENDER, (RATE // 2, RATE))),
             [(RATE // 2, RATE)], RATE * 3),
            # Inserted into the render's own silence, the dropout shows only
            # where the render's sound comes back.
            ("dropout inside the render's silence",
             recorded(with_dropouts(RENDER, (SILENT_AT + 300, 220))),
             [(SILENT_AT + RATE // 10, 220)], RATE * 3),
            ("dropout where the render's silence starts",
             recorded(with_dropouts(RENDER, (SILENT_AT, 777))),
             [(SILENT_AT + RATE // 10, 777)], RATE * 3),
            ("player stops soon after a dropout",
             recorded(with_dropouts(RENDER[:f(RATE * 2 + 50)], (RATE * 2, 400))),
             [(RATE * 2, 400)], RATE * 2 + 50),
            # A recording longer than the render is not checked past its end.
            ("recording goes on past the render", recorded(RENDER, frames(100, 3)), [], RATE * 3),
        ]
        for name, capture, dropouts, identical in cases:
            with self.subTest(name):
                self.check(capture, True, dropouts, identical=identical)

    def test_rejected(self):
        changed = bytearray(RENDER)
        changed[f(RATE) + 2] ^= 0x10
        zeroed_sample = bytearray(RENDER)
        zeroed_sample[f(RATE):f(RATE) + 2] = b"\0\0"  # one channel only: not a silent frame
        # (name, recording, what the failure says)
        cases = [
            ("a changed sample", recorded(bytes(changed)), "differs from the render at render frame 44100"),
            ("one channel of a frame silenced", recorded(bytes(zeroed_sample)), "differs from the render"),
            ("a dropout one frame longer than a second",
             recorded(with_dropouts(RENDER, (RATE // 2, RATE + 1))), "more than a second"),
            ("silence replacing sound", recorded(RENDER[:f(RATE)], silence(220), RENDER[f(RATE + 220):]),
             "does not go on with the render"),
            ("frames lost without silence", recorded(RENDER[:f(RATE)], RENDER[f(RATE + 220):]),
             "differs from the render"),
            ("sound inserted", recorded(RENDER[:f(RATE)], frames(220, 4), RENDER[f(RATE):]),
             "differs from the render"),
            ("silence, then other sound", recorded(RENDER[:f(RATE)], silence(220), frames(RATE, 5)),
             "does not go on with the render"),
            ("sound after the player stopped",
             recorded(RENDER[:f(RATE * 2)], silence(RATE * 2), frames(100, 6)), "more than a second"),
            ("too short", recorded(RENDER[:f(RATE)]), "fewer than 88200 identical frames"),
        ]
        for name, capture, says in cases:
            with self.subTest(name):
                r = cc.compare(capture, RENDER, 2)
                self.assertFalse(r.ok, name)
                self.assertIn(says, r.failure)

    def test_command_line_reports_the_dropouts(self):
        with tempfile.TemporaryDirectory() as d:
            render, capture = os.path.join(d, "render.raw"), os.path.join(d, "capture.raw")
            with open(render, "wb") as out:
                out.write(RENDER)
            script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "compare_capture.py")
            for data, code, expect in [
                (recorded(with_dropouts(RENDER, (RATE, 220))), 0, "dropouts: 1"),
                (recorded(RENDER[:f(RATE)], frames(10, 7)), 1, "FAIL:"),
            ]:
                with open(capture, "wb") as out:
                    out.write(data)
                p = subprocess.run([sys.executable, script, capture, render, "1"],
                                   capture_output=True, text=True)
                self.assertEqual(p.returncode, code, p.stdout + p.stderr)
                self.assertIn(expect, p.stdout)


if __name__ == "__main__":
    unittest.main()
