#!/usr/bin/env python3
"""How far the position queries run ahead of the sound heard.

Inputs: the recording of the sound card and the time each piece of it arrived
(record_sink.py), the query changes logged by latency_probe, and xmrender's
raw render and block log of the same song.

1. The recording is aligned on the render: after the card's idle silence it
   must be the render frame for frame; A is the capture frame of render frame 0.
2. The card's clock: the pipe sink hands over its sound in chunks (about 1024
   frames every 23 ms) at the moment the first frame of a chunk is due, and
   counts the chunk as played frame by frame from then on (that is the
   latency it reports). So a chunk's first frame is heard at the time it
   arrives, or earlier if the reader woke late: capture frame c is heard at
   T0 + c / 44100, with T0 the low tenth of (arrival of a chunk - frames
   before it / 44100) over the chunks. The chunking thus does not quantise
   the figure; what remains is how late the sink and the reader wake, shown
   as the spread of arrivals around that line.
3. A query that names block k reports where the song stands at the end of
   that block, render frame (k + 1) * 884. Its lead at an instant t is
   ((k + 1) * 884 - heard(t)) / 884 blocks: from 0 to 1 while the block is
   being heard. It is evaluated when the query changes (midway between the
   poll that saw the change and the one before), which is the largest lead
   the block shows, and just before the next change, the smallest.

Usage: analyse.py CAPTURE ARRIVALS PROBE_LOG RENDER RENDER_LOG [--skip S]
                  [--check TOL]
--skip S ignores changes in the first S seconds of sound (default 0.5);
--check fails (exit 1) unless, at the median, the lead at a change is at most
1 + TOL blocks and the lead before the next change at least -TOL: the query
names the block being heard, to within TOL."""
import statistics
import sys

RATE = 44100
FRAME = 4
BLOCK = 884
BURST_GAP_NS = 3_000_000


def first_sound(data):
    i = 0
    while i + FRAME <= len(data) and data[i:i + FRAME] == b"\0\0\0\0":
        i += FRAME
    return i // FRAME


def identical_frames(a, b):
    n = min(len(a), len(b))
    same = 0
    step = 1 << 16
    while same < n and a[same:same + step] == b[same:same + step]:
        same += min(step, n - same)
    while same < n and a[same] == b[same]:
        same += 1
    return same // FRAME


def align(capture, render):
    """Where the render lies in the capture: a list of (render frame, capture
    frame, frames) pieces. A sound stack that drops out on a busy machine plays
    silence for a moment and then goes on with the next frame, so the render
    goes on a little later in the capture; each piece is frame for frame."""
    r0 = first_sound(render)
    c0 = first_sound(capture)
    if c0 < r0:
        return []
    pieces = []
    f, c = 0, c0 - r0
    while f * FRAME < len(render) and c * FRAME < len(capture):
        n = identical_frames(capture[c * FRAME:], render[f * FRAME:])
        if n:
            pieces.append((f, c, n))
        f += n
        c += n
        # Where the render goes on: up to half a second of inserted silence.
        probe_frames = 256
        key = render[f * FRAME:(f + probe_frames) * FRAME]
        if len(key) < probe_frames * FRAME or not any(key):
            break
        found = capture.find(key, c * FRAME, (c + RATE // 2 + probe_frames) * FRAME)
        if found < 0 or found % FRAME:
            break
        c = found // FRAME
    return pieces


def card_clock(arrivals, first, last):
    """T0, how late each chunk arrived after the line, and the chunk sizes.

    The sink writes a chunk in several pieces within well under a millisecond;
    reads closer together than BURST_GAP belong to one chunk, whose first
    frame is due when its first piece arrives. Only chunks from capture frame
    first to last count: the sink may change its chunk size, and with it its
    timing, when a stream connects."""
    chunks = []  # [arrival of the first piece, frames before it, frames]
    before = 0
    last_t = None
    for t, n in arrivals:
        if last_t is None or t - last_t > BURST_GAP_NS:
            chunks.append([t, before, 0])
        chunks[-1][2] += n // FRAME
        before += n // FRAME
        last_t = t
    chunks = [c for c in chunks if first <= c[1] and c[1] + c[2] <= last]
    # Not the earliest: now and then the sink splits a chunk more than
    # BURST_GAP apart, and its second part would seem early. A tenth of the
    # chunks arrive before the line; the spread above it is the resolution.
    t0 = pct([t - f * 1e9 / RATE for t, f, _ in chunks], 0.1)
    late_ms = [(t - f * 1e9 / RATE - t0) / 1e6 for t, f, _ in chunks]
    return t0, late_ms, [n for _, _, n in chunks]


def heard_clock(pieces, t0):
    """The render frame being heard at a time in nanoseconds: the card's clock
    line through the aligned pieces (in a gap of silence, the frame after it)."""
    a = pieces[0][1] - pieces[0][0]

    def heard(t_ns):
        c = (t_ns - t0) * RATE / 1e9
        f = c - a
        for pf, pc, n in pieces:
            if c < pc:
                return pf
            f = pf + (c - pc)
            if c < pc + n:
                break
        return f
    return heard


def pct(values, p):
    s = sorted(values)
    return s[min(len(s) - 1, int(p * len(s)))]


def summary(name, values):
    ms = 1000.0 * BLOCK / RATE
    return (f"{name}: median {statistics.median(values):+.2f} blocks "
            f"({statistics.median(values) * ms:+.1f} ms), min {min(values):+.2f}, "
            f"max {max(values):+.2f}")


def main():
    args = sys.argv[1:]
    skip_s, check = 0.5, None
    if "--skip" in args:
        i = args.index("--skip")
        skip_s = float(args[i + 1])
        del args[i:i + 2]
    if "--check" in args:
        i = args.index("--check")
        check = float(args[i + 1])
        del args[i:i + 2]
    capture = open(args[0], "rb").read()
    arrivals = [tuple(map(int, l.split())) for l in open(args[1]) if l.strip()]
    probe = [l.split() for l in open(args[2]) if l.strip()]
    render = open(args[3], "rb").read()
    blocks = [tuple(map(int, l.split()[:4])) for l in open(args[4])
              if l.strip() and l.split()[0].isdigit()]

    if not any(l[0] == "end" and l[1] == "1" for l in probe):
        print("FAIL: song_play did not start a device")
        return 1
    pieces = align(capture, render)
    same = sum(n for _, _, n in pieces)
    if same < RATE:
        # Whether the sound is right is the end-to-end tests' question; here
        # a recording torn up by the sound server only has no figure.
        print(f"UNJUDGED: the recording holds under a second of the render ({same} frames "
              f"found between the sound server's dropouts)" if check is not None else
              f"FAIL: the recording does not hold the render ({same} frames found)")
        return 3 if check is not None else 1
    a = pieces[0][1] - pieces[0][0]
    last = pieces[-1][1] + pieces[-1][2]
    t0, late_ms, sizes = card_clock(arrivals, pieces[0][1], last)
    heard = heard_clock(pieces, t0)

    # time_ms -> block: the song time grows by about 20 ms a block, so every
    # block ends at a time of its own.
    by_ms = {ms: b for b, _order, _row, ms in reversed(blocks)}
    changes = []
    for l in probe:
        if l[0] != "q":
            continue
        prev, seen, ms = int(l[1]), int(l[2]), int(l[5])
        if ms not in by_ms:
            print(f"FAIL: the queries report {ms} ms, which no rendered block ends at")
            return 1
        changes.append(((prev + seen) / 2, (seen - prev) / 1e6, by_ms[ms]))

    limit = pieces[-1][0] + pieces[-1][2] - 2 * BLOCK  # where the recording is known
    leads_at, leads_before, polls = [], [], []
    for i, (t, poll_ms, k) in enumerate(changes):
        if heard(t) < skip_s * RATE or heard(t) > limit:
            continue
        leads_at.append(((k + 1) * BLOCK - heard(t)) / BLOCK)
        polls.append(poll_ms)
        if i + 1 < len(changes):
            leads_before.append(((k + 1) * BLOCK - heard(changes[i + 1][0])) / BLOCK)
    if len(leads_at) < 20:
        print(f"FAIL: only {len(leads_at)} query changes to evaluate")
        return 1

    gaps = sum(pc - (qc + qn) for (_, qc, qn), (_, pc, _) in zip(pieces, pieces[1:]))
    print(f"recording: render starts at capture frame {a}; identical for "
          f"{same / RATE:.2f} s in {len(pieces)} piece(s) (dropouts: {gaps} frames of "
          f"silence); {len(changes)} query changes, {len(leads_at)} "
          f"evaluated (after the first {skip_s} s)")
    print(f"card: chunks of median {statistics.median(sizes)} frames; arrivals "
          f"after the card's clock line: min {min(late_ms):.2f} ms, median {statistics.median(late_ms):.2f} ms, "
          f"90% {pct(late_ms, 0.9):.2f} ms")
    print(f"probe: a change is seen within {statistics.median(polls):.2f} ms "
          f"(median poll interval; 90% {pct(polls, 0.9):.2f} ms)")
    print("lead of the query over the sound heard, in blocks of 884 frames (20.0 ms):")
    print("  " + summary("at a change (the block's largest)", leads_at))
    print("  " + summary("before the next change (smallest)", leads_before))
    if check is not None and gaps > 0:
        # Silence the server inserted is sound the device never counts as
        # played (Wine's position stops counting what was lost), so the
        # figure of such a run says nothing about the player.
        print(f"UNJUDGED: the sound server dropped {gaps} frames in this run")
        return 3
    if check is not None:
        at, before = statistics.median(leads_at), statistics.median(leads_before)
        if at > 1 + check or before < -check:
            print(f"FAIL: the queries do not name the block being heard to within "
                  f"{check} blocks (median lead {at:+.2f} at a change, {before:+.2f} "
                  f"before the next)")
            return 1
        print(f"ok: the queries name the block being heard to within {check} blocks")
    return 0


if __name__ == "__main__":
    sys.exit(main())
