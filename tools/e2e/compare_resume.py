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
them, at the recording's end.
Usage: compare_resume.py BEFORE AFTER RENDER SEAM_FRAMES MIN_SECONDS
                         [ARRIVALS ENDED_NS]"""
import os
import sys

import compare_capture as cc

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "latency"))
import analyse  # noqa: E402  the card's clock

# Frames of the resumed recording looked for in the render; long enough to
# be found at one place only.
KEY_FRAMES = 2048


def main():
    if len(sys.argv) not in (6, 8):
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    before, after, render = (open(name, "rb").read() for name in sys.argv[1:4])
    seam_limit, min_seconds = int(sys.argv[4]), float(sys.argv[5])
    first = cc.compare(before, render, 1)
    print("before the loss: " + first.report().replace("\n", "\n  "))
    if not first.ok:
        return 1
    # compare() counts render frames from the render's first sound.
    expected = cc.strip_leading_silence(render)
    stopped = first.identical
    if len(sys.argv) == 8:
        arrivals = [tuple(map(int, line.split())) for line in open(sys.argv[6]) if line.strip()]
        lead = (len(before) - len(cc.strip_leading_silence(before))) // cc.FRAME
        t0, _, _ = analyse.card_clock(arrivals, lead, lead + stopped)
        played = int((int(sys.argv[7]) - t0) * cc.RATE / 1e9) - lead
        print(f"the card had played {played} frames of the render when its server ended; "
              f"the recording holds {stopped - played} more, handed over ahead")
        stopped = min(stopped, played)
    heard = cc.strip_leading_silence(after)
    silence_seconds = (len(after) - len(heard)) / cc.FRAME / cc.RATE
    key = heard[:KEY_FRAMES * cc.FRAME]
    lo = max(0, stopped - 3 * seam_limit)
    hi = min(len(expected) // cc.FRAME, stopped + 3 * seam_limit)
    resumed = None
    for frame in range(lo, hi):
        if expected[frame * cc.FRAME:(frame + KEY_FRAMES) * cc.FRAME] == key:
            resumed = frame
            break
    if resumed is None:
        print(f"FAIL: the recording after the restart is not the render near frame {stopped}")
        return 1
    seam = resumed - stopped
    print(f"resumed at render frame {resumed}, {seam:+d} frames from where the sound stopped "
          f"({'repeated' if seam < 0 else 'skipped'} {abs(seam)}); sound back "
          f"{silence_seconds:.2f} s after the restarted server was ready")
    if abs(seam) > seam_limit:
        print(f"FAIL: the seam is more than {seam_limit} frames")
        return 1
    second = cc.compare(heard, expected[resumed * cc.FRAME:], min_seconds)
    print("after the restart: " + second.report().replace("\n", "\n  "))
    return 0 if second.ok else 1


if __name__ == "__main__":
    sys.exit(main())
