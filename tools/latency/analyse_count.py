#!/usr/bin/env python3
"""How far WINMM's waveOutGetPosition runs ahead of the sound heard.

Inputs: the recording of the sound card and its arrival times (record_sink.py),
winmm_count_probe's log of waveOutGetPosition, and xmrender's raw render. The
recording is aligned on the render and the card's clock found as analyse.py
does; then, at every poll where the count moved, count - heard(t) is what the
count holds beyond the sound being heard: the sound the device has taken but
the ear not yet. It is printed in frames and milliseconds, from the second
second on (the first holds the start-up), together with the count's steps.

Usage: analyse_count.py CAPTURE ARRIVALS PROBE_LOG RENDER"""
import statistics
import sys

import analyse

RATE = analyse.RATE


def main():
    if len(sys.argv) != 5:
        print(__doc__)
        return 2
    capture = open(sys.argv[1], "rb").read()
    arrivals = [tuple(map(int, l.split())) for l in open(sys.argv[2]) if l.strip()]
    probe = [l.split() for l in open(sys.argv[3]) if l.strip()]
    render = open(sys.argv[4], "rb").read()
    pieces = analyse.align(capture, render)
    if sum(n for _, _, n in pieces) < RATE:
        print("FAIL: the recording does not hold the render")
        return 1
    last = pieces[-1][1] + pieces[-1][2]
    t0, _, _ = analyse.card_clock(arrivals, pieces[0][1], last)
    heard = analyse.heard_clock(pieces, t0)
    written = next(int(l[1]) for l in probe if l[0] == "write")
    polls = [(int(l[1]), int(l[2]) // analyse.FRAME) for l in probe if l[0] == "p"]

    moves, ahead, steps = [], [], []
    for (_, before), (t, count) in zip(polls, polls[1:]):
        if count != before:
            moves.append((t, count))
            steps.append(count - before)
            if t - written > 1e9 and heard(t) < last - pieces[0][1] - RATE:
                ahead.append(count - heard(t))
    if len(ahead) < 20:
        print(f"FAIL: only {len(ahead)} moves of the count to evaluate")
        return 1
    ms = 1000.0 / RATE
    gaps = sum(pc - (qc + qn) for (_, qc, qn), (_, pc, _) in zip(pieces, pieces[1:]))
    print(f"recording: identical for {sum(n for _, _, n in pieces) / RATE:.2f} s in "
          f"{len(pieces)} piece(s) (dropouts: {gaps} frames of silence)")
    print(f"count: {polls[0][1]} frames at the first poll, {(polls[0][0] - written) / 1e6:.2f} ms "
          f"after the write; moves in steps of median {statistics.median(steps)} frames")
    print(f"count ahead of the sound heard (at {len(ahead)} moves after the first second): "
          f"median {statistics.median(ahead):.0f} frames ({statistics.median(ahead) * ms:.1f} ms), "
          f"min {min(ahead):.0f}, max {max(ahead):.0f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
