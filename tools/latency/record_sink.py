#!/usr/bin/env python3
"""Records the pipe sink of the private sound card and logs when each piece of
sound arrives, on CLOCK_MONOTONIC_RAW (the clock latency_probe logs on).

Usage: record_sink.py FIFO CAPTURE ARRIVALS
Runs until SIGTERM, then writes CAPTURE (raw s16le stereo, everything read)
and ARRIVALS (one line per read: nanoseconds, bytes). Meanwhile it creates
ARRIVALS.ready once it reads the sink, and ARRIVALS.sound once what it read
holds sound (a frame that is not silent), so that a caller can wait for the
player to be heard."""
import os
import signal
import sys
import time


class Stop(Exception):
    pass


def stop(signum, frame):
    raise Stop()


def main():
    fifo, capture_name, arrivals_name = sys.argv[1:4]
    signal.signal(signal.SIGTERM, stop)
    data = bytearray()
    arrivals = []
    sounded = False
    fd = os.open(fifo, os.O_RDONLY)
    # Tell the caller the recording runs (the sink plays silence until then).
    open(arrivals_name + ".ready", "w").close()
    try:
        while True:
            chunk = os.read(fd, 1 << 20)
            t = time.clock_gettime_ns(time.CLOCK_MONOTONIC_RAW)
            if not chunk:
                break
            data += chunk
            arrivals.append((t, len(chunk)))
            if not sounded and chunk.strip(b"\0"):
                sounded = True
                open(arrivals_name + ".sound", "w").close()
    except Stop:
        pass
    with open(capture_name, "wb") as f:
        f.write(data)
    with open(arrivals_name, "w") as f:
        for t, n in arrivals:
            f.write(f"{t} {n}\n")


if __name__ == "__main__":
    main()
