#!/usr/bin/env python3
"""Checks that a recording of the player equals the offline render.

Both are raw 16-bit stereo PCM. The recording starts with the sound card's
idle silence and ends with it after the player was stopped; in between it must
be exactly the render, frame for frame, for at least MIN_SECONDS.
Usage: compare_capture.py CAPTURE RENDER MIN_SECONDS"""
import sys

FRAME = 4


def strip_leading_silence(data):
    i = 0
    while i + FRAME <= len(data) and data[i:i + FRAME] == b"\0\0\0\0":
        i += FRAME
    return data[i:]


def main():
    capture = open(sys.argv[1], "rb").read()
    render = open(sys.argv[2], "rb").read()
    min_bytes = int(float(sys.argv[3]) * 44100) * FRAME
    heard = strip_leading_silence(capture)
    expected = strip_leading_silence(render)
    n = min(len(heard), len(expected))
    same = 0
    step = 1 << 16
    while same < n and heard[same:same + step] == expected[same:same + step]:
        same += min(step, n - same)
    while same < n and heard[same] == expected[same]:
        same += 1
    same -= same % FRAME
    rest = heard[same:]
    print(f"recording: {len(capture) // FRAME} frames; identical to the render for "
          f"{same // FRAME} frames ({same / FRAME / 44100:.2f} s)")
    if same < min_bytes:
        print(f"FAIL: fewer than {min_bytes // FRAME} identical frames")
        if same < n:
            f = same // FRAME
            print(f"  first difference at frame {f}: heard {heard[same:same + 8].hex()} "
                  f"expected {expected[same:same + 8].hex()}")
        return 1
    if same < len(expected) and any(rest):
        # After the player stopped, the card plays only silence.
        print("FAIL: the recording goes on with sound that is not the render's")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
