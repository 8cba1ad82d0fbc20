#!/usr/bin/env python3
"""Does xmring sound like the other players? Renders each module (XM, MOD or
S3M) with xmring (xmrender), openmpt123 and xmp and measures, window by
window, how much of the song xmring and xmp each agree with openmpt123.

Inputs default to every .xm file in $XMRING_CORPUS_DIR, else in
../shared/corpus beside the checkout; a folder given gives its .xm, .mod and
.s3m files. Each player renders 44100 Hz 16-bit stereo for S seconds (default: the song length openmpt123 reports, at most
180 s); the three renders are cut to the shortest.

Two 46 ms windows agree when both are silent, or when neither is, their levels
differ by less than 6 dB and their spectra have the same shape. Players differ
in interpolation, volume ramping and overall gain, so the spectrum is reduced
to bands about a semitone wide, faint bands are left out, the overall gain is
taken out once per render and a window may match its neighbour in the other
render. Wrong notes, missing volume changes and wrong order still fail.

Prints one line per module ("<" marks modules where xmring agrees less than
xmp) and a summary. Exits 0 after measuring, 1 on usage errors or a missing
player.
"""
import argparse
import concurrent.futures
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

SYSTEM_PYTHON = "/usr/bin/python3"
try:
    import numpy as np
except ImportError:
    # apt-get puts numpy into the system Python, which another python3 (pyenv,
    # a virtualenv) may shadow in PATH.
    if os.access(SYSTEM_PYTHON, os.X_OK) and \
            os.path.realpath(sys.executable) != os.path.realpath(SYSTEM_PYTHON):
        os.execv(SYSTEM_PYTHON, [SYSTEM_PYTHON] + sys.argv)
    sys.exit("compare_peers.py needs numpy: apt-get install -y python3-numpy")

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
XMRENDER_PATHS = ["build/release/tools/xmrender/xmrender", "build/release/tools/xmrender"]
RATE = 44100
MODULE_EXTENSIONS = (".xm", ".mod", ".s3m")
WINDOW = 2048                    # 46 ms
HOP = WINDOW // 2                # neighbours are half a window apart
MAX_SECONDS = 180
SILENT_DB = -60.0
LEVEL_TOLERANCE_DB = 6.0
# Bands more than this far below the window's energy are left out of the shape:
# there the players differ only by interpolation images and ramping clicks.
BAND_FLOOR_DB = -40.0
SHAPE_TOLERANCE_DB = 5.0


def band_edges():
    # Bands about a semitone wide from 60 Hz to 16 kHz, so that a wrong note
    # moves its energy into other bands, and one band below. Low bands narrower
    # than an FFT bin are merged. Above 16 kHz lie mostly interpolation images.
    hz = np.concatenate(([RATE / WINDOW], np.geomspace(60, 16000, 97)))
    return np.unique(np.round(hz * WINDOW / RATE).astype(int))


EDGES = band_edges()
HANN = np.hanning(WINDOW).astype(np.float32)


def read_wav(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError(f"{path}: not a WAV file")
    pos, fmt = 12, None
    while pos + 8 <= len(data):
        chunk, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if chunk == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
        elif chunk == b"data":
            if fmt is None or fmt[1:3] != (2, RATE) or fmt[5] != 16:
                raise ValueError(f"{path}: not 44100 Hz 16-bit stereo")
            # A writer that streams may leave the size unset; take what is there.
            return np.frombuffer(body[:len(body) // 4 * 4], "<i2").reshape(-1, 2)
        pos += 8 + size + (size & 1)
    raise ValueError(f"{path}: no sound data")


def mono(pcm):
    return pcm.astype(np.float32).mean(axis=1) / 32768


def features(signal):
    """Per window: level in dBFS and band energies in dB relative to it."""
    count = max(0, (len(signal) - WINDOW) // HOP + 1)
    frames = np.lib.stride_tricks.sliding_window_view(signal, WINDOW)[::HOP][:count]
    level = 10 * np.log10(np.mean(frames.astype(np.float64) ** 2, axis=1) + 1e-12)
    bands = np.empty((count, len(EDGES) - 1))
    for start in range(0, count, 512):   # bounds the memory of long songs
        power = np.abs(np.fft.rfft(frames[start:start + 512] * HANN)) ** 2
        bands[start:start + 512] = np.add.reduceat(power[:, :EDGES[-1]], EDGES[:-1], axis=1)
    total = bands.sum(axis=1, keepdims=True) + 1e-20
    shape = np.maximum(10 * np.log10(bands / total + 1e-20), BAND_FLOOR_DB)
    return level, shape


def agreement(reference, other):
    """Percentage of the reference's windows that some nearby window of the
    other render agrees with."""
    n = min(len(reference), len(other))
    a, b = mono(reference[:n]), mono(other[:n])
    power_a, power_b = np.mean(a.astype(np.float64) ** 2), np.mean(b.astype(np.float64) ** 2)
    gain_db = 10 * math.log10(power_a / power_b) if power_a > 0 and power_b > 0 else 0.0
    level_a, shape_a = features(a)
    level_b, shape_b = features(b)
    level_b = level_b + gain_db
    count = len(level_a)
    if count == 0:
        return 100.0 if np.array_equal(reference[:n], other[:n]) else 0.0
    agrees = np.zeros(count, bool)
    for offset in (-1, 0, 1):
        i = np.arange(max(0, -offset), min(count, count - offset))
        j = i + offset
        quiet_a, quiet_b = level_a[i] < SILENT_DB, level_b[j] < SILENT_DB
        # Bands silent in both would dilute the difference of the sounding ones.
        heard = (shape_a[i] > BAND_FLOOR_DB) | (shape_b[j] > BAND_FLOOR_DB)
        shape_diff = (np.abs(shape_a[i] - shape_b[j]) * heard).sum(axis=1) \
            / np.maximum(heard.sum(axis=1), 1)
        sounding = (~quiet_a & ~quiet_b
                    & (np.abs(level_a[i] - level_b[j]) < LEVEL_TOLERANCE_DB)
                    & (shape_diff <= SHAPE_TOLERANCE_DB))
        agrees[i] |= (quiet_a & quiet_b) | sounding
    return 100.0 * agrees.mean()


def run(cmd):
    proc = subprocess.run(cmd, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True, errors="replace")
    return proc.returncode, proc.stderr.strip().splitlines()[-1:] or [""]


def song_seconds(path):
    out = subprocess.run(["openmpt123", "--info", path], capture_output=True,
                         text=True, errors="replace").stdout
    match = re.search(r"Duration\.+:\s*(?:(\d+):)?(\d+):(\d+(?:\.\d+)?)", out)
    if not match:
        return MAX_SECONDS
    h, m, s = match.groups()
    return min(MAX_SECONDS, math.ceil(int(h or 0) * 3600 + int(m) * 60 + float(s)))


def render_openmpt(path, seconds, out, work):
    # openmpt123 writes its render beside the module, so it gets a copy.
    copy = os.path.join(work, os.path.basename(path))
    shutil.copyfile(path, copy)
    cmd = ["openmpt123", "--render", "--output-type", "wav", "--no-float",
           "--samplerate", str(RATE), "--channels", "2", "--filter", "2",
           "--dither", "0", "--repeat", "0", "--end-time", str(seconds),
           "--force", "-q", copy]
    status, err = run(cmd)
    if status == 0:
        os.replace(copy + ".wav", out)
    os.remove(copy)
    return status, err


def render_xmp(path, seconds, out):
    return run(["xmp", "--norc", "--nocmd", "-q", "-f", str(RATE), "-b", "16",
                "-i", "linear", "-t", str(seconds), "-o", out, path])


def render_xmring(xmrender, effects, path, seconds, out):
    base = [xmrender, path, "--seconds", str(seconds), "-o", out]
    status, err = run(base[:2] + ["--effects", effects] + base[2:])
    if status != 2:
        return status, err, False
    return run(base) + (True,)


def compare_file(path, args):
    name = os.path.splitext(os.path.basename(path))[0]
    seconds = args.seconds or song_seconds(path)
    work = tempfile.mkdtemp(prefix="compare_peers.")
    where = args.keep or work
    wav = {p: os.path.join(where, f"{name}.{p}.wav") for p in ("openmpt", "xmp", "xmring")}
    result = {"name": name, "error": None, "no_effects": False}
    try:
        renders = [("openmpt", render_openmpt(path, seconds, wav["openmpt"], work)),
                   ("xmp", render_xmp(path, seconds, wav["xmp"]))]
        if not args.peers_only:
            status, err, result["no_effects"] = render_xmring(
                args.xmrender, args.effects, path, seconds, wav["xmring"])
            renders.append(("xmring", (status, err)))
        for player, (status, err) in renders:
            if status != 0:
                result["error"] = f"{player} exit {status}: {err[0]}"
                return result
        pcm = {p: read_wav(wav[p]) for p, _ in renders}
        n = min(len(x) for x in pcm.values())
        result["seconds"] = n / RATE
        result["xmp"] = agreement(pcm["openmpt"][:n], pcm["xmp"][:n])
        if not args.peers_only:
            result["xmring"] = agreement(pcm["openmpt"][:n], pcm["xmring"][:n])
    except (OSError, ValueError) as e:
        result["error"] = str(e)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return result


def behind(r):
    # As printed: a difference below the last digit shown is no difference.
    return round(r["xmring"], 1) < round(r["xmp"], 1)


def report_line(r, width, peers_only):
    head = r["name"].ljust(width)
    if r["error"]:
        return f"{head}  FAILED: {r['error']}"
    line = "" if peers_only else f"xmring~openmpt {r['xmring']:5.1f} %  "
    line += f"xmp~openmpt {r['xmp']:5.1f} %  (length {r['seconds']:.0f} s)"
    if not peers_only and behind(r):
        line += "  <"
    return f"{head}  {line}"


def summary(results, peers_only):
    done = [r for r in results if not r["error"]]
    if not done:
        return "no module measured"
    players = ["xmp"] if peers_only else ["xmring", "xmp"]
    parts = [f"{p}~openmpt {np.mean([r[p] for r in done]):.1f} %" for p in players]
    line = f"average of {len(done)}: " + "  ".join(parts)
    line += "; >= 90 %: " + ", ".join(f"{p} {sum(r[p] >= 90 for r in done)}" for p in players)
    if not peers_only:
        line += f"; xmring >= xmp: {sum(not behind(r) for r in done)}"
    failed = len(results) - len(done)
    return line + (f"; {failed} failed" if failed else "")


def inputs(paths):
    if not paths:
        paths = [os.environ.get("XMRING_CORPUS_DIR")
                 or os.path.join(os.path.dirname(ROOT), "shared", "corpus")]
    files = []
    for p in paths:
        if os.path.isdir(p):
            files += sorted(os.path.join(p, f) for f in os.listdir(p)
                            if f.lower().endswith(MODULE_EXTENSIONS))
        elif os.path.isfile(p):
            files.append(p)
        else:
            sys.exit(f"compare_peers.py: no such file or folder: {p}")
    return files


def synth(seconds=20.0, transpose=0, flat=False, seed=7):
    """Three voices of decaying harmonic notes, a stand-in for a module."""
    rng = np.random.default_rng(seed)
    t = np.arange(int(RATE * 0.25)) / RATE
    voices = []
    for voice in range(3):
        notes = []
        for _ in range(int(seconds / 0.25)):
            key = rng.choice([0, 2, 4, 5, 7, 9, 11]) + 12 * voice + 45
            key += transpose if voice == 1 else 0
            freq = 440 * 2 ** ((key - 69) / 12)
            tone = sum(np.sin(2 * np.pi * freq * k * t) / k for k in range(1, 9)
                       if freq * k < RATE / 2)
            volume = 0.3 if flat else rng.uniform(0.05, 0.6)
            notes.append(volume * tone * np.exp(-t * rng.uniform(2, 12)))
        voices.append(np.concatenate(notes))
    mix = np.clip(sum(voices) / 2, -1, 1)
    return np.round(np.stack([mix, mix], axis=1) * 32767).astype(np.int16)


def self_test():
    base = synth()
    halves = np.split(base, 2)
    low = base.astype(np.float64)
    low[1:-1] = 0.25 * low[:-2] + 0.5 * low[1:-1] + 0.25 * low[2:]
    shift = int(0.003 * RATE)
    cases = [  # (what, other render, lowest and highest acceptable agreement)
        ("identical", base, 100, 100),
        ("3-tap low-pass", low.astype(np.int16), 95, 100),
        ("3 ms later", np.concatenate((np.zeros((shift, 2), np.int16), base[:-shift])), 95, 100),
        ("gain -6 dB", (base // 2), 95, 100),
        ("silence", np.zeros_like(base), 0, 5),
        ("half speed", np.repeat(base, 2, axis=0)[:len(base)], 0, 30),
        ("one voice a semitone off", synth(transpose=1), 0, 80),
        ("no volume changes", synth(flat=True), 0, 60),
        ("halves swapped", np.concatenate(halves[::-1]), 0, 30),
    ]
    failed = 0
    for what, other, low_pct, high_pct in cases:
        pct = agreement(base, other)
        ok = low_pct <= pct <= high_pct
        failed += not ok
        print(f"{what:26} {pct:5.1f} %  (want {low_pct}-{high_pct})  {'ok' if ok else 'FAIL'}")
    return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.error = lambda msg: (parser.print_usage(sys.stderr), sys.exit(f"compare_peers.py: {msg}"))
    parser.add_argument("--xmrender", metavar="PATH", help="the xmrender to test (default: the release build)")
    parser.add_argument("--effects", choices=["complete", "reduced"], default="complete",
                        help="xmring's effect set (default: complete)")
    parser.add_argument("--seconds", type=int, metavar="S", help="whole seconds to render (default: one pass, at most 180)")
    parser.add_argument("--jobs", type=int, default=1, metavar="N", help="modules rendered side by side")
    parser.add_argument("--keep", metavar="DIR", help="keep the WAV files in DIR")
    parser.add_argument("--peers-only", action="store_true", help="compare xmp with openmpt123 alone")
    parser.add_argument("--self-test", action="store_true", help="check the similarity measure")
    parser.add_argument("paths", nargs="*", metavar="FILES or DIRS")
    args = parser.parse_args()
    if args.self_test:
        return self_test()
    if args.jobs < 1 or (args.seconds is not None and args.seconds < 1):
        parser.error("--jobs and --seconds must be at least 1")
    for peer in ("openmpt123", "xmp"):
        if not shutil.which(peer):
            sys.exit(f"compare_peers.py: {peer} is not installed")
    if not args.peers_only:
        if args.xmrender is None:
            found = [p for p in (os.path.join(ROOT, q) for q in XMRENDER_PATHS) if os.path.isfile(p)]
            args.xmrender = found[0] if found else os.path.join(ROOT, XMRENDER_PATHS[0])
        if not os.access(args.xmrender, os.X_OK) or os.path.isdir(args.xmrender):
            sys.exit(f"compare_peers.py: no xmrender at {args.xmrender} (or use --peers-only)")
    if args.keep:
        os.makedirs(args.keep, exist_ok=True)
    files = inputs(args.paths)
    if not files:
        sys.exit("compare_peers.py: no modules to compare")
    width = max(len(os.path.splitext(os.path.basename(f))[0]) for f in files)
    results = []
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for r in pool.map(lambda f: compare_file(f, args), files):
            print(report_line(r, width, args.peers_only), flush=True)
            results.append(r)
    if any(r["no_effects"] for r in results):
        print("(xmrender has no --effects)")
    print(summary(results, args.peers_only))
    return 0


if __name__ == "__main__":
    sys.exit(main())
