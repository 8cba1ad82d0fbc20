#!/usr/bin/env python3
"""Checks that a recording of the player equals the offline render.

Both are raw 16-bit stereo PCM at 44100 Hz. The recording starts with the
sound card's idle silence and ends with it after the player was stopped; in
between it must be the render, frame for frame, for at least MIN_SECONDS.

A real-time sound server on a busy machine can miss a deadline: the card then
plays a run of silence and the stream goes on exactly where it stopped. Such
a dropout (all-zero frames, at most a second, after which the recording goes
on with the render) is skipped, counted and reported; any other difference
fails. A player that itself left such gaps would pass too: the count of
dropouts and their lengths are printed to show it.
Usage: compare_capture.py CAPTURE RENDER MIN_SECONDS"""
import sys

RATE = 44100
FRAME = 4
# The longest silence taken for a dropout rather than a player that stopped.
MAX_DROPOUT = RATE
CHUNK = 1 << 16


def strip_leading_silence(data):
    zeros = len(data) - len(data.lstrip(b"\0"))
    return data[zeros - zeros % FRAME:]


def same_frames(a, a_frame, b, b_frame, limit=None):
    """Counts the equal frames of a and b from the given frames on."""
    i, j = a_frame * FRAME, b_frame * FRAME
    n = min(len(a) - i, len(b) - j)
    if limit is not None:
        n = min(n, limit * FRAME)
    n -= n % FRAME
    same = 0
    while same < n:
        step = min(CHUNK, n - same)
        if a[i + same:i + same + step] != b[j + same:j + same + step]:
            break
        same += step
    while same < n and a[i + same] == b[j + same]:
        same += 1
    return same // FRAME


def zero_frames(data, frame, limit):
    """Counts the all-zero frames from the given frame on, up to limit."""
    start = frame * FRAME
    window = data[start:start + limit * FRAME]
    return (len(window) - len(window.lstrip(b"\0"))) // FRAME


def seconds(frames):
    return f"{frames / RATE:.3f} s"


class Result:
    def __init__(self):
        self.failure = None
        self.identical = 0  # frames of the render heard
        self.dropouts = []  # (render frame, inserted frames)
        self.recorded = 0

    @property
    def ok(self):
        return self.failure is None

    def fail(self, line):
        self.failure = line

    def report(self):
        lines = [f"recording: {self.recorded} frames; identical to the render for "
                 f"{self.identical} frames ({self.identical / RATE:.2f} s) "
                 f"with {len(self.dropouts)} dropout(s)"]
        lines += [f"  dropout: {length} frames of silence inserted before render frame "
                  f"{frame} ({seconds(frame)})" for frame, length in self.dropouts]
        lines.append(f"FAIL: {self.failure}" if self.failure else f"dropouts: {len(self.dropouts)}")
        return "\n".join(lines)


def compare(capture, render, min_seconds):
    r = Result()
    heard = strip_leading_silence(capture)
    expected = strip_leading_silence(render)
    heard_frames, expected_frames = len(heard) // FRAME, len(expected) // FRAME
    # After its last sound the recording holds only the card's idle silence.
    trailing = len(heard) - len(heard.rstrip(b"\0"))
    sound_end = (len(heard) - trailing + FRAME - 1) // FRAME
    h = e = 0
    while True:
        same = same_frames(heard, h, expected, e)
        h += same
        e += same
        if h >= heard_frames or e >= expected_frames or h >= sound_end:
            break
        at = f"render frame {e} ({seconds(e)})"
        silence = zero_frames(heard, h, MAX_DROPOUT + 1)
        if silence == 0:
            r.fail(f"the recording differs from the render at {at}: heard "
                   f"{heard[h * FRAME:h * FRAME + 8].hex()} expected "
                   f"{expected[e * FRAME:e * FRAME + 8].hex()}")
            break
        if silence > MAX_DROPOUT:
            r.fail(f"silence of more than a second at {at}, then sound again")
            break
        # The render's frame here is not silent (the recording's silent frame
        # differs from it), so if the render goes on after the silence, it
        # does so right after the whole run: the inserted silence is exactly
        # that long, also where it fell into a silent stretch of the render
        # (which then shows up only here, at the stretch's end). Beyond that
        # frame the exact comparison goes on: under load dropouts come in
        # bursts a few thousand frames apart, and each is judged by itself.
        if same_frames(heard, h + silence, expected, e, 1) < 1:
            r.fail(f"after {silence} frames of silence at {at} the recording "
                   f"does not go on with the render")
            break
        r.dropouts.append((e, silence))
        h += silence
    r.identical = e
    r.recorded = len(capture) // FRAME
    min_frames = int(float(min_seconds) * RATE)
    if r.ok and e < min_frames:
        r.fail(f"fewer than {min_frames} identical frames")
    return r


def main():
    global RATE
    if len(sys.argv) not in (4, 5):
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    with open(sys.argv[1], "rb") as f:
        capture = f.read()
    with open(sys.argv[2], "rb") as f:
        render = f.read()
    if len(sys.argv) == 5:
        RATE = int(sys.argv[4])
    r = compare(capture, render, sys.argv[3])
    print(r.report())
    return 0 if r.ok else 1


if __name__ == "__main__":
    sys.exit(main())
