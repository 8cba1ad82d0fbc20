#!/usr/bin/env python3
"""Checks a player that lost its sound card and found it again.

BEFORE is the recording up to the moment the sound server ended, AFTER the
recording of the restarted server, both raw 16-bit stereo PCM. BEFORE must be
the render from its start; AFTER must go on with the render from within
SEAM_FRAMES of the frame where the sound stopped (the player resumes at the
frame it last heard), and then equal it exactly for MIN_SECONDS (dropouts of
the sound server skipped, as compare_capture.py does). Prints the seam in
frames and how long after the restarted server was ready sound came back
(the recording's leading silence).

The card hands its sound over in chunks (1024 frames every 23 ms) as it
starts to play each, so a recording holds up to a chunk the card had not yet
played when its server ended. Given when each piece of BEFORE arrived
(record_sink.py's ARRIVALS) and when the server was ended (ENDED_NS, on
CLOCK_MONOTONIC_RAW), the sound stopped at the frame the card's clock was
playing at that moment, as tools/latency/analyse.py reckons it; without
them, at the recording's end. The card's clock counts the recording's
frames, dropouts of silence included; the frame is that of the render.

On a busy machine both recordings hold dropouts, also within the first
moments after the restart (a stream that starts runs dry once its first
pieces are played). Where AFTER goes on in the render is found by the sound
it starts with, up to its first silent frame, and confirmed by the whole
comparison. A machine busy enough can also hold the player's device still
for over a second while its server runs: the player takes it for lost,
opens it again at once and goes on from the frame it last heard. Such a
silence in either recording is taken for that when the sound after it goes
on within SEAM_FRAMES of where it stopped, as after the restart, and shown.
Usage: compare_resume.py BEFORE AFTER RENDER SEAM_FRAMES MIN_SECONDS
                         [ARRIVALS ENDED_NS]"""
import os
import sys

import compare_capture as cc

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "latency"))
import analyse  # noqa: E402  the card's clock

# The most frames of the resumed recording's first sound looked for in the
# render; enough to be found at few places only (each one is then compared
# in full).
KEY_FRAMES = 2048


def render_frame(dropouts, frame):
    """The render frame at `frame` of a recording's sound that holds the
    render with the dropouts compare_capture.compare() found, (render frame,
    frames of silence inserted before it); within a dropout, the render frame
    that follows it."""
    inserted = 0
    for at, length in dropouts:
        start = at + inserted  # where the silence starts in the recording
        if frame < start:
            break
        if frame < start + length:
            return at
        inserted += length
    return frame - inserted


def sound_frames(data, limit):
    """Frames of data before its first all-zero frame, up to limit."""
    n = min(len(data) // cc.FRAME, limit)
    for i in range(n):
        if data[i * cc.FRAME:(i + 1) * cc.FRAME] == b"\0" * cc.FRAME:
            return i
    return n


def find_resume(heard, expected, lo, hi, stopped, min_seconds):
    """Where in expected (from lo to hi) heard goes on with it: (frame, the
    comparison from there) nearest to stopped that passes the comparison;
    else the nearest where its first sound was found, with the failed
    comparison; else (None, None)."""
    key = heard[:max(1, sound_frames(heard, KEY_FRAMES)) * cc.FRAME]
    candidates = []
    at = expected.find(key, lo * cc.FRAME, (hi + len(key) // cc.FRAME) * cc.FRAME)
    while at >= 0:
        if at % cc.FRAME == 0:
            candidates.append(at // cc.FRAME)
        at = expected.find(key, at + 1, (hi + len(key) // cc.FRAME) * cc.FRAME)
    candidates.sort(key=lambda frame: abs(frame - stopped))
    failed = None
    for frame in candidates:
        # The recording cannot hold more of the render than its own length.
        r = cc.compare(heard, expected[frame * cc.FRAME:frame * cc.FRAME + len(heard)], min_seconds)
        if r.ok:
            return frame, r
        if failed is None:
            failed = (frame, r)
    return failed if failed else (None, None)


STALLED = "silence of more than a second"


def follow(heard, expected, start, seam_limit, min_seconds, lines, what):
    """Compares heard (a recording's sound) with expected from render frame
    start on, past silences of over a second after which the player went on
    within seam_limit of where it stopped (a device it found stalled and
    opened again). Appends the report to lines; returns (ok, the parts as
    (frame of heard, render frame, comparison))."""
    parts = []
    at, frame = 0, start
    while True:
        r = cc.compare(heard[at * cc.FRAME:], expected[frame * cc.FRAME:], 0)
        parts.append((at, frame, r))
        if r.ok or not r.failure.startswith(STALLED):
            break
        stopped = frame + r.identical
        silent_from = at + r.identical + sum(length for _, length in r.dropouts)
        silence = cc.zero_frames(heard, silent_from, len(heard) // cc.FRAME)
        at = silent_from + silence
        lo = max(0, stopped - 3 * seam_limit)
        hi = min(len(expected) // cc.FRAME, stopped + 3 * seam_limit)
        frame, _ = find_resume(heard[at * cc.FRAME:], expected, lo, hi, stopped, 0)
        if frame is None or abs(frame - stopped) > seam_limit:
            break
        r.failure = None
        seam = frame - stopped
        r.stall = (f"the player's device stalled: {silence / cc.RATE:.2f} s of silence, then it went "
                   f"on at render frame {frame}, {seam:+d} frames from where the sound stopped")
    heard_frames = sum(r.identical for _, _, r in parts)
    last = parts[-1][2]
    if last.ok and heard_frames < int(min_seconds * cc.RATE):
        last.fail(f"fewer than {int(min_seconds * cc.RATE)} identical frames")
    reports = []
    for _, _, r in parts:
        reports.append(r.report())
        if getattr(r, "stall", None):
            reports.append(r.stall)
    lines.append(f"{what}: " + "\n".join(reports).replace("\n", "\n  "))
    return last.ok, parts


def check(before, after, render, seam_limit, min_seconds, arrivals=None, ended_ns=None):
    """(ok, report lines)."""
    lines = []
    # compare() counts render frames from the render's first sound.
    expected = cc.strip_leading_silence(render)
    ok, parts = follow(cc.strip_leading_silence(before), expected, 0, seam_limit, 1, lines,
                       "before the loss")
    if not ok:
        return False, lines
    at, frame, last = parts[-1]
    stopped = frame + last.identical
    if arrivals is not None:
        lead = (len(before) - len(cc.strip_leading_silence(before))) // cc.FRAME
        recorded = at + last.identical + sum(length for _, length in last.dropouts)
        t0, _, _ = analyse.card_clock(arrivals, lead, lead + recorded)
        played = int((ended_ns - t0) * cc.RATE / 1e9) - lead
        # In the part of the recording the card was playing (in the silence
        # after a part, at that part's end).
        at, frame, r = next(part for part in reversed(parts) if part[0] <= played or part is parts[0])
        played = frame + min(r.identical, render_frame(r.dropouts, max(0, played - at)))
        lines.append(f"the card had played {played} frames of the render when its server ended; "
                     f"the recording holds {stopped - played} more, handed over ahead")
        stopped = min(stopped, played)
    heard = cc.strip_leading_silence(after)
    if not heard:
        lines.append("FAIL: no sound after the restart")
        return False, lines
    silence_seconds = (len(after) - len(heard)) / cc.FRAME / cc.RATE
    lo = max(0, stopped - 3 * seam_limit)
    hi = min(len(expected) // cc.FRAME, stopped + 3 * seam_limit)
    resumed, _ = find_resume(heard, expected, lo, hi, stopped, min_seconds)
    if resumed is None:
        lines.append(f"FAIL: the recording after the restart is not the render near frame {stopped}")
        return False, lines
    seam = resumed - stopped
    lines.append(f"resumed at render frame {resumed}, {seam:+d} frames from where the sound stopped "
                 f"({'repeated' if seam < 0 else 'skipped'} {abs(seam)}); sound back "
                 f"{silence_seconds:.2f} s after the restarted server was ready")
    if abs(seam) > seam_limit:
        lines.append(f"FAIL: the seam is more than {seam_limit} frames")
        return False, lines
    ok, _ = follow(heard, expected, resumed, seam_limit, min_seconds, lines, "after the restart")
    return ok, lines


def main():
    if len(sys.argv) not in (6, 8):
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    before, after, render = (open(name, "rb").read() for name in sys.argv[1:4])
    arrivals = ended_ns = None
    if len(sys.argv) == 8:
        arrivals = [tuple(map(int, line.split())) for line in open(sys.argv[6]) if line.strip()]
        ended_ns = int(sys.argv[7])
    ok, lines = check(before, after, render, int(sys.argv[4]), float(sys.argv[5]), arrivals, ended_ns)
    print("\n".join(lines))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
