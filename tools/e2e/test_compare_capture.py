#!/usr/bin/env python3
"""compare_capture.py on made-up recordings: dropouts of silence are skipped
and counted, every other difference fails. And compare_resume.py: a player
that goes on where the sound stopped passes, dropouts in either recording
(right after the restart too) and the card's clock notwithstanding; one that
goes on from elsewhere fails. Run: python3 test_compare_capture.py"""
import os
import random
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import compare_capture as cc  # noqa: E402
import compare_resume as cr  # noqa: E402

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


# Where the sound server ends in the resume cases: a second into the render.
STOP = RATE
LEAD = 1000  # the card's idle silence before the player's sound
BLOCK = 884


def arrivals_of(capture, t0_ns=5_000_000_000, chunk=1024):
    """When each chunk of a recording arrives from a card that plays frame c
    at t0 + c / RATE: as it starts to play it."""
    return [(t0_ns + round(c * 1e9 / RATE), min(chunk, len(capture) // 4 - c) * 4)
            for c in range(0, len(capture) // 4, chunk)]


def ended_at(capture_frame, t0_ns=5_000_000_000):
    """The moment the card plays a frame of the recording (midway through it)."""
    return t0_ns + round((capture_frame + 0.5) * 1e9 / RATE)


class ResumeCases(unittest.TestCase):
    def resume(self, after, before=None, seam_limit=BLOCK, timed=None):
        """compare_resume's verdict and report; before is the render up to
        STOP by default; timed=(capture frame of the recording's sound the
        card played when its server ended) adds the card's clock."""
        if before is None:
            before = silence(LEAD) + RENDER[:f(STOP)]
        arrivals = ended = None
        if timed is not None:
            arrivals, ended = arrivals_of(before), ended_at(LEAD + timed)
        ok, lines = cr.check(before, after, RENDER, seam_limit, 1, arrivals, ended)
        return ok, "\n".join(lines)

    def test_accepted(self):
        # (name, AFTER, BEFORE or None, seam limit, timed, the seam reported)
        cases = [
            ("right where it stopped", recorded(RENDER[f(STOP):]), None, BLOCK, None, 0),
            ("a block's part skipped", recorded(RENDER[f(STOP + 600):]), None, BLOCK, None, 600),
            ("a block's part repeated", recorded(RENDER[f(STOP - 700):]), None, BLOCK, None, -700),
            # What failed on a busy machine: the restarted stream runs dry
            # once its first pieces are played, well within the first
            # 2,048 frames.
            ("a dropout 1,103 frames after the restart",
             recorded(with_dropouts(RENDER[f(STOP - 300):], (1103, 660))), None, BLOCK, None, -300),
            ("a dropout 5 frames after the restart",
             recorded(with_dropouts(RENDER[f(STOP):], (5, 220), (3000, 440))), None, BLOCK, None, 0),
            ("dropouts before the loss",
             recorded(RENDER[f(STOP):]), silence(LEAD) + with_dropouts(RENDER[:f(STOP)], (RATE // 2, 3000)),
             BLOCK, None, 0),
            # The recording holds 500 frames the card had not played; its
            # clock counts the 3,000 frames of a dropout too.
            ("timed by the card's clock across a dropout",
             recorded(RENDER[f(STOP):]),
             silence(LEAD) + with_dropouts(RENDER[:f(STOP + 500)], (RATE // 2, 3000)),
             100, STOP + 3000, 0),
            ("the card ended within a dropout",
             recorded(RENDER[f(STOP):]),
             silence(LEAD) + with_dropouts(RENDER[:f(STOP + 500)], (STOP, 2000)),
             100, STOP + 1000, 0),
            # A busy machine held the device still for over a second: the
            # player opened it again and went on where it stopped.
            ("a stall after the restart",
             recorded(RENDER[f(STOP):f(STOP + 12347)], silence(61215), RENDER[f(STOP + 12347 - 2623):]),
             None, 4410, None, 0),
            ("a stall before the loss",
             recorded(RENDER[f(STOP):]),
             silence(LEAD) + RENDER[:f(20000)] + silence(47223) + RENDER[f(20000 - 2499):f(STOP)],
             4410, None, 0),
            ("the card ended after a stall",
             recorded(RENDER[f(STOP):]),
             silence(LEAD) + RENDER[:f(20000)] + silence(47223) + RENDER[f(20000 - 2499):f(STOP + 300)],
             2600, STOP + 2499 + 47223, 0),
            # Wine's limit: the buffer the device holds, 0.1 s.
            ("repeated as much as Wine's buffer",
             recorded(with_dropouts(RENDER[f(STOP - 4410):], (1103, 220))), None, 4410, None, -4410),
        ]
        for name, after, before, limit, timed, seam in cases:
            with self.subTest(name):
                ok, report = self.resume(after, before, limit, timed)
                self.assertTrue(ok, report)
                self.assertIn(f"{seam:+d} frames from where the sound stopped", report)

    def test_rejected(self):
        changed = bytearray(RENDER[f(STOP):])
        changed[f(RATE // 2)] ^= 0x10
        # (name, AFTER, BEFORE or None, seam limit, timed, what the failure says)
        cases = [
            ("three blocks skipped", recorded(RENDER[f(STOP + 3 * BLOCK):]), None, BLOCK, None,
             "the seam is more than 884 frames"),
            ("two blocks repeated, a dropout at once",
             recorded(with_dropouts(RENDER[f(STOP - 2 * BLOCK):], (100, 440))), None, BLOCK, None,
             "the seam is more than 884 frames"),
            ("past Wine's buffer", recorded(RENDER[f(STOP + 4411):]), None, 4410, None,
             "the seam is more than 4410 frames"),
            ("from the song's start", recorded(RENDER), None, 4410, None,
             "not the render near frame 44100"),
            ("from the song's start, a dropout at once",
             recorded(with_dropouts(RENDER, (1103, 660))), None, 4410, None,
             "not the render near frame 44100"),
            ("silence", silence(RATE * 3), None, BLOCK, None, "no sound after the restart"),
            ("other sound", recorded(frames(RATE * 2, 9)), None, BLOCK, None,
             "not the render near frame 44100"),
            ("a stall, then sound from elsewhere",
             recorded(RENDER[f(STOP):f(STOP + 12347)], silence(61215), RENDER[f(STOP + 12347 - 5000):]),
             None, 4410, None, "silence of more than a second"),
            ("a stall, then the song's start",
             recorded(RENDER[f(STOP):f(STOP + 12347)], silence(61215), RENDER),
             None, 4410, None, "silence of more than a second"),
            ("right place, then different sound", recorded(bytes(changed)), None, BLOCK, None,
             "after the restart"),
            ("too short after the restart", recorded(RENDER[f(STOP):f(STOP + RATE // 2)]), None,
             BLOCK, None, "fewer than 44100 identical frames"),
            # The card had played 500 frames less than the recording holds.
            ("the frames handed over ahead taken for heard",
             recorded(RENDER[f(STOP + 500):]),
             silence(LEAD) + with_dropouts(RENDER[:f(STOP + 500)], (RATE // 2, 3000)),
             200, STOP + 3000, "the seam is more than 200 frames"),
        ]
        for name, after, before, limit, timed, says in cases:
            with self.subTest(name):
                ok, report = self.resume(after, before, limit, timed)
                self.assertFalse(ok, report)
                self.assertIn(says, report)

    def test_render_frame_skips_the_dropouts(self):
        dropouts = [(100, 50), (300, 20)]
        for frame, expected in [(0, 0), (99, 99), (100, 100), (149, 100), (150, 100),
                                (151, 101), (349, 299), (350, 300), (369, 300), (370, 300),
                                (371, 301)]:
            self.assertEqual(cr.render_frame(dropouts, frame), expected, frame)


if __name__ == "__main__":
    unittest.main()
