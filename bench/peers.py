#!/usr/bin/env python3
"""Benchmarks xmring against openmpt123 and xmp; run through bench/peers.sh.

Every figure is whole-process: what a user pays for running the program,
start-up, loading and writing included. The goals it checks are the ones the
project set itself; it prints MET or NOT MET for each and always exits 0 once
it has measured, so that a slow result is read, not hidden behind an error.
"""
import argparse
import re
import os
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import wave

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RATE = 44100
PEER_PACKAGES = ["openmpt123", "xmp", "pulseaudio", "pulseaudio-utils"]
# The release preset also configures the tests, hence GoogleTest.
BUILD_PACKAGES = ["cmake", "ninja-build", "g++", "libasound2-dev", "libgtest-dev"]
PLAYER_LINES = (b"Press Ctrl+C to quit\n" + b"=" * 73 + b"\n" + b"Playing song...\n")
LONG_SONG_S = 60.0
# Lengths the two peers find for one song may differ by rounding (xmp gives
# whole seconds) and by a tail of fading voices; more than this is reported.
LENGTH_SLACK_S = 1.0

HELP = """\
Usage: bench/peers.sh [--quick] [--reps N] [BUILD_DIR]

Measures xmring against openmpt123 and xmp, two other XM players, and checks
the project's speed goals. Installs the peers and PulseAudio with apt-get when
they are missing (through sudo when not root). Without BUILD_DIR it builds the
release preset (build/release) first; with BUILD_DIR it uses
BUILD_DIR/tools/xmrender and BUILD_DIR/frontend/xmring as they are.

Sections:
  render   each XM corpus file rendered to WAV by all three, interleaved, for the
           song's length (openmpt123 --info): CPU (user+sys) of the whole
           process, seconds of audio per CPU second (x-rt), and the ratio of
           xmring's CPU per audio second to the faster peer's.
           Goals: xmring <= 1/2 of the faster peer on every song longer than
           60 s; median ratio over all songs <= 1/3.
  load     xmrender FILE --blocks 0 vs xmp --load-only and openmpt123 --info.
           Goal: xmring no slower than the faster peer on every file.
  seek     a seek to 15 s before the end of every song of 120 s or more:
           openmpt123 --seek (its CPU less that of the same run from 0) beside
           xmring's first seek of a player and its later ones (bench_seek).
           Goals: later seeks cost no more than openmpt123's; a whole run
           (load, seek, 1 s rendered) no more CPU than openmpt123's.
  MOD and S3M render
           the same for every .mod and .s3m file of the formats corpus, with
           the same goals.
  player   start-up (exec until its three lines are on stdout, median of 10,
           goal <= 10 ms) and CPU while playing the built-in song through a
           private PulseAudio card for 20 s (goal <= 1 % of one core), with
           thread wake-ups (context switches) per second.

Options:
  --quick     every seventh corpus file, one repetition, a 5 s play window
  --reps N    repetitions of every render and load run; the minimum counts
              (default 5; 1 with --quick)
  --help      show this text

The corpus is XMRING_CORPUS_DIR or ../shared/corpus next to the checkout; the
formats corpus XMRING_FORMATS_DIR or ../shared/corpus-formats.
Run it on a quiet machine: other load inflates every figure.
"""


def log(text=""):
    print(text, flush=True)


# ---------------------------------------------------------------- set-up

def missing_packages(packages):
    if not shutil.which("dpkg-query"):
        return []
    missing = []
    for p in packages:
        r = subprocess.run(["dpkg-query", "-W", "-f=${Status}", p],
                           capture_output=True, text=True)
        if "install ok installed" not in r.stdout:
            missing.append(p)
    return missing


def install(packages):
    missing = missing_packages(packages)
    if not missing:
        return
    log("Installing: " + " ".join(missing))
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    subprocess.run(sudo + ["apt-get", "update", "-qq"], env=env, check=True)
    subprocess.run(sudo + ["apt-get", "install", "-y", "-qq", "--no-install-recommends"] + missing,
                   env=env, check=True)


def build_release():
    log("Building the release preset (xmrender, xmring)...")
    subprocess.run(["cmake", "--preset", "release"], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", "--preset", "release", "--target", "xmrender", "xmring",
                    "-j", "2"], cwd=ROOT, check=True)
    return os.path.join(ROOT, "build", "release")


def corpus_dir():
    return os.environ.get("XMRING_CORPUS_DIR") or os.path.join(ROOT, "..", "shared", "corpus")


def formats_dir():
    return os.environ.get("XMRING_FORMATS_DIR") or os.path.join(ROOT, "..", "shared", "corpus-formats")


def modules_in(folder, extensions):
    if not os.path.isdir(folder):
        return []
    return sorted(os.path.join(folder, f) for f in os.listdir(folder) if f.lower().endswith(extensions))


def first_line(argv):
    try:
        r = subprocess.run(argv, capture_output=True, text=True, timeout=10)
    except (OSError, subprocess.TimeoutExpired):
        return "?"
    lines = (r.stdout + r.stderr).strip().splitlines()
    return lines[0].strip() if lines else "?"


# ---------------------------------------------------------------- measuring

class Run:
    def __init__(self, ok, wall, cpu, error=""):
        self.ok, self.wall, self.cpu, self.error = ok, wall, cpu, error


def measure(argv, timeout=600):
    """Runs argv to its end; wall time, and the CPU of that process alone."""
    with tempfile.TemporaryFile() as err:
        started = time.perf_counter()
        p = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
        killer = threading.Timer(timeout, p.kill)
        killer.start()
        # wait4 gives the rusage of this child alone, unlike RUSAGE_CHILDREN,
        # which would mix in every other process this script waited for.
        _, status, usage = os.wait4(p.pid, 0)
        killer.cancel()
        wall = time.perf_counter() - started
        p.returncode = os.waitstatus_to_exitcode(status)
        err.seek(0)
        text = err.read().decode(errors="replace").strip()
    cpu = usage.ru_utime + usage.ru_stime
    if p.returncode != 0:
        return Run(False, wall, cpu, f"exit {p.returncode}: {text[-300:]}")
    return Run(True, wall, cpu)


def wav_seconds(path):
    try:
        with wave.open(path, "rb") as w:
            return w.getnframes() / w.getframerate()
    except (OSError, EOFError, wave.Error):
        return None


def song_length(path):
    """openmpt123's duration (to the millisecond) and xmp's (whole seconds)."""
    mpt = xmp = None
    r = subprocess.run(["openmpt123", "--info", path], capture_output=True, text=True)
    for line in r.stdout.splitlines():
        if line.startswith("Duration"):
            mpt = 0.0
            for part in line.split(":", 1)[1].strip().split(":"):    # [hh:]mm:ss.mmm
                mpt = mpt * 60 + float(part)
    r = subprocess.run(["xmp", "--load-only", path], capture_output=True, text=True)
    for line in (r.stdout + r.stderr).splitlines():
        if line.startswith("Duration"):
            # "1min38s", or "1min12s (main sequence)" for a song of several
            found = re.search(r"(\d+)min(\d+)s", line)
            if found:
                xmp = int(found.group(1)) * 60 + int(found.group(2))
    return mpt, xmp


def fmt(v, form, missing="n/a"):
    return missing if v is None else format(v, form)


def ratio_text(r):
    return "n/a" if r is None else f"{r:.2f}"


def verdict(ok):
    return "MET" if ok else "NOT MET"


# ---------------------------------------------------------------- render

def render_commands(xmrender, work, name, length):
    """(argv, output WAV) for each player; all write 16-bit stereo 44100 Hz."""
    src = os.path.join(work, name)
    return {
        "xmring": ([xmrender, src, "-o", os.path.join(work, "xmring.wav"), "--seconds", f"{length:.3f}"],
                   os.path.join(work, "xmring.wav")),
        # openmpt123 writes FILE.wav beside its input, hence the copy in work.
        "openmpt": (["openmpt123", "-q", "--force", "--render", "--samplerate", str(RATE), "--no-float",
                     "--dither", "0", "--filter", "2", src], src + ".wav"),
        "xmp": (["xmp", "-q", "-f", str(RATE), "-b", "16", "-i", "linear", "-P", "100",
                 "-o", os.path.join(work, "xmp.wav"), src], os.path.join(work, "xmp.wav")),
    }


TOOLS = ("xmring", "openmpt", "xmp")


def bench_render(xmrender, files, reps, work, what="render"):
    log(f"== {what.capitalize()}: CPU (user+sys) of the whole process, minimum of {reps} run(s); "
        "x-rt = seconds of audio per CPU second")
    songs = []
    for path in files:
        name = os.path.basename(path)
        shutil.copyfile(path, os.path.join(work, name))
        mpt, xmp = song_length(path)
        if mpt is None:
            log(f"  {name}: openmpt123 --info gives no duration; skipped")
            continue
        songs.append({"name": name, "len": mpt, "xmp_len": xmp, "cpu": {}, "audio": {}, "errors": []})

    for rep in range(reps):
        log(f"  repetition {rep + 1} of {reps}...")
        for s in songs:
            for tool, (argv, out) in render_commands(xmrender, work, s["name"], s["len"]).items():
                if os.path.exists(out):
                    os.remove(out)
                run = measure(argv)
                if not run.ok:
                    s["errors"].append(f"{tool}: {run.error}")
                elif tool not in s["audio"]:
                    s["audio"][tool] = wav_seconds(out)
                if run.ok and run.cpu < s["cpu"].get(tool, float("inf")):
                    s["cpu"][tool] = run.cpu
                if os.path.exists(out):
                    os.remove(out)

    width = max([len(s["name"]) for s in songs] + [4])
    log()
    log(f"{'file':<{width}}  {'len s':>6} {'xmp s':>5} | {'xmring ms':>9} {'x-rt':>6} | "
        f"{'openmpt ms':>10} {'x-rt':>6} | {'xmp ms':>7} {'x-rt':>6} | {'ratio':>5}")
    notes = []
    for s in songs:
        xrt = {}
        for tool in TOOLS:
            cpu, audio = s["cpu"].get(tool), s["audio"].get(tool)
            if cpu is not None and audio:
                xrt[tool] = audio / cpu if cpu > 0 else float("inf")
        # Per second of audio, so that a peer rendering a slightly longer tail
        # is not counted as slower for it.
        peers = [xrt[t] for t in ("openmpt", "xmp") if t in xrt]
        s["ratio"] = max(peers) / xrt["xmring"] if peers and xrt.get("xmring") else None
        rendered = [v for t, v in s["audio"].items() if t != "xmring" and v]
        s["long"] = bool(rendered) and min(rendered) > LONG_SONG_S
        mark = ""
        for tool, v in s["audio"].items():
            if tool != "xmring" and v is not None and abs(v - s["len"]) > LENGTH_SLACK_S:
                notes.append(f"{s['name']}: {tool} rendered {v:.2f} s, openmpt123 --info says {s['len']:.3f} s")
                mark = "*"
        if s["xmp_len"] is not None and abs(s["xmp_len"] - s["len"]) > LENGTH_SLACK_S:
            notes.append(f"{s['name']}: xmp --load-only says {s['xmp_len']} s, openmpt123 --info {s['len']:.3f} s")
            mark = "*"
        notes += [f"{s['name']}: {e}" for e in dict.fromkeys(s["errors"])]

        def cell(tool, w):
            cpu = s["cpu"].get(tool)
            return f"{fmt(None if cpu is None else cpu * 1000, '.1f'):>{w}} {fmt(xrt.get(tool), '.0f'):>6}"
        log(f"{s['name']:<{width}}  {s['len']:>6.1f} {fmt(s['xmp_len'], 'd', '?'):>5} | {cell('xmring', 9)} | "
            f"{cell('openmpt', 10)} | {cell('xmp', 7)} | {ratio_text(s['ratio']):>5}{mark}")
    ratios = [s["ratio"] for s in songs if s["ratio"] is not None]
    median = statistics.median(ratios) if ratios else None
    totals = {t: sum(s["cpu"].get(t, 0) for s in songs) for t in TOOLS}
    log(f"{'total CPU':<{width}}  {'':>6} {'':>5} | {totals['xmring'] * 1000:>9.1f} {'':>6} | "
        f"{totals['openmpt'] * 1000:>10.1f} {'':>6} | {totals['xmp'] * 1000:>7.1f} {'':>6} |")
    log(f"median ratio (xmring CPU / faster peer CPU, per audio second): {ratio_text(median)}")
    for n in notes:
        log("  * " + n)

    long_songs = [s for s in songs if s["long"]]
    slow = [s["name"] for s in long_songs if s["ratio"] is None or s["ratio"] > 0.5]
    goals = [
        (f"{what}: xmring uses at most 1/2 of the faster peer's CPU on every song the peers play "
         f"> {LONG_SONG_S:.0f} s ({len(long_songs) - len(slow)} of {len(long_songs)} songs)",
         not slow and bool(long_songs)),
        (f"{what}: median ratio at most 1/3 (median {ratio_text(median)})",
         median is not None and median <= 1 / 3),
    ]
    return goals


# ---------------------------------------------------------------- load

def bench_seek(xmrender, bench_seek_exe, files, reps, work):
    """openmpt123 --seek beside xmring's seeks, on every song of 120 s or more."""
    log(f"== Seek: CPU in ms to seek to 15 s before the end (minimum of {reps} run(s))")
    log("   openmpt123: CPU of --seek T --end-time T+1 less that of --end-time 1, whole process;")
    log("   xmring: bench_seek in process, the first seek of a player (a walk of the song up to T)")
    log("   and the median of 101 later seeks to random frames before T; render: from 0 to T;")
    log("   whole run: the CPU of the process that loads, seeks to T and renders 1 s, each")
    log()
    cases = []
    for f in files:
        length, _ = song_length(f)
        if length and length >= 120.0:
            cases.append((f, int(length) - 15))
    if not cases:
        log("  no song of 120 s or more")
        return []
    width = max(len(os.path.basename(f)) for f, _ in cases)
    log(f"{'file':<{width}}  {'T s':>4}  {'openmpt123':>10}  {'first':>7}  {'later':>6}  {'render':>7}  "
        f"{'whole run: xmrender / openmpt123':>33}")
    ok_later = ok_whole = True
    for f, t in cases:
        copy = os.path.join(work, os.path.basename(f))
        shutil.copyfile(f, copy)
        base = ["openmpt123", "-q", "--batch", "--render", "--force"]
        seek_cpu, start_cpu = None, None
        for _ in range(reps):
            a = measure(base + ["--seek", str(t), "--end-time", str(t + 1), copy])
            b = measure(base + ["--end-time", "1", copy])
            if a.ok:
                seek_cpu = a.cpu if seek_cpu is None else min(seek_cpu, a.cpu)
            if b.ok:
                start_cpu = b.cpu if start_cpu is None else min(start_cpu, b.cpu)
        peer = None if seek_cpu is None or start_cpu is None else max(0.0, seek_cpu - start_cpu) * 1000
        ours_run = None
        for _ in range(reps):
            r = measure([xmrender, f, "--start", str(t), "--seconds", "1", "-o", os.devnull])
            if r.ok:
                ours_run = r.cpu if ours_run is None else min(ours_run, r.cpu)
        figures = None
        for _ in range(reps):
            r = subprocess.run([bench_seek_exe, f, str(t)], capture_output=True, text=True)
            if r.returncode != 0:
                continue
            words = r.stdout.split()
            got = {words[i]: float(words[i + 1]) for i in range(0, len(words) - 1, 2)}
            if figures is None:
                figures = got
            else:
                figures = {k: min(v, figures[k]) for k, v in got.items()}
        if figures is None:
            log(f"{os.path.basename(f):<{width}}  {t:>4}  bench_seek failed")
            ok_later = False
            continue
        # A marginal cost below 0.1 ms is within the noise of two process runs.
        if peer is not None and peer >= 0.1 and figures["later_seek_median_ms"] > peer:
            ok_later = False
        if ours_run is None or seek_cpu is None or ours_run > seek_cpu:
            ok_whole = False
        log(f"{os.path.basename(f):<{width}}  {t:>4}  {fmt(peer, '.2f'):>10}  {figures['first_seek_ms']:>7.2f}  "
            f"{figures['later_seek_median_ms']:>6.3f}  {figures['render_to_ms']:>7.1f}  "
            f"{fmt(None if ours_run is None else ours_run * 1000, '.1f'):>15} / {fmt(None if seek_cpu is None else seek_cpu * 1000, '.1f'):>15}")
    return [("seek: xmring's later exact seeks cost no more CPU than openmpt123's --seek (where measurable)", ok_later),
            ("seek: loading, seeking and playing 1 s cost xmring no more CPU than openmpt123", ok_whole)]


def bench_load(xmrender, files, reps):
    log(f"== Load: whole-process time, minimum of {reps} run(s), in ms (wall / CPU)")
    commands = {
        "xmring": lambda f: [xmrender, f, "--blocks", "0", "-o", os.devnull],
        "xmp": lambda f: ["xmp", "--load-only", f],
        "openmpt": lambda f: ["openmpt123", "--info", f],
    }
    best = {f: {t: [None, None] for t in commands} for f in files}
    errors = []
    for _ in range(reps):
        for f in files:
            for tool, argv in commands.items():
                run = measure(argv(f), timeout=60)
                if not run.ok:
                    errors.append(f"{os.path.basename(f)}: {tool}: {run.error}")
                    continue
                b = best[f][tool]
                b[0] = run.wall if b[0] is None else min(b[0], run.wall)
                b[1] = run.cpu if b[1] is None else min(b[1], run.cpu)
    width = max(len(os.path.basename(f)) for f in files)
    log()
    log(f"{'file':<{width}}  {'xmrender --blocks 0':>19} | {'xmp --load-only':>15} | "
        f"{'openmpt123 --info':>17} | wall ok")
    fails_wall, fails_cpu = [], []

    def pair(b, w):
        return f"{fmt(None if b[0] is None else b[0] * 1000, '.1f'):>{w - 9}} / {fmt(None if b[1] is None else b[1] * 1000, '.1f'):>6}"
    for f in files:
        b = best[f]
        name = os.path.basename(f)
        peers_wall = [b[t][0] for t in ("xmp", "openmpt") if b[t][0] is not None]
        peers_cpu = [b[t][1] for t in ("xmp", "openmpt") if b[t][1] is not None]
        ok_wall = b["xmring"][0] is not None and bool(peers_wall) and b["xmring"][0] <= min(peers_wall)
        ok_cpu = b["xmring"][1] is not None and bool(peers_cpu) and b["xmring"][1] <= min(peers_cpu)
        if not ok_wall:
            fails_wall.append(name)
        if not ok_cpu:
            fails_cpu.append(name)
        log(f"{name:<{width}}  {pair(b['xmring'], 19)} | {pair(b['xmp'], 15)} | {pair(b['openmpt'], 17)} | "
            f"{'yes' if ok_wall else 'no'}")
    for e in dict.fromkeys(errors):
        log("  * " + e)
    n = len(files)
    return [
        (f"load: xmring's wall time at most the faster peer's on every file ({n - len(fails_wall)} of {n})",
         not fails_wall),
        (f"load: xmring's CPU at most the faster peer's on every file ({n - len(fails_cpu)} of {n})",
         not fails_cpu),
    ]


# ---------------------------------------------------------------- player

class SoundCard:
    """A private PulseAudio daemon whose pipe sink plays in real time into a
    FIFO that is drained and thrown away: a sound card on a machine with none."""

    def __init__(self, work):
        self.dir = os.path.join(work, "pulse")
        self.daemon = self.drain = None
        for d in ("rt", "home"):
            os.makedirs(os.path.join(self.dir, d), mode=0o700)
        self.env = dict(os.environ, HOME=os.path.join(self.dir, "home"),
                        XDG_RUNTIME_DIR=os.path.join(self.dir, "rt"),
                        PULSE_SERVER="unix:" + os.path.join(self.dir, "native"))

    def start(self):
        fifo = os.path.join(self.dir, "sink.fifo")
        self.daemon = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
             "--log-target=file:" + os.path.join(self.dir, "pulse.log"),
             "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + os.path.join(self.dir, "native"),
             "-L", f"module-pipe-sink sink_name=capture file={fifo} use_system_clock_for_timing=yes "
                   f"format=s16le rate={RATE} channels=2"],
            env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while subprocess.run(["pactl", "info"], env=self.env, capture_output=True).returncode != 0:
            if time.monotonic() > deadline or self.daemon.poll() is not None:
                raise RuntimeError("the private PulseAudio daemon did not start; see " + self.dir)
            time.sleep(0.1)
        while not os.path.exists(fifo):
            time.sleep(0.05)
        with open(os.devnull, "wb") as null:
            self.drain = subprocess.Popen(["cat", fifo], stdout=null)

    def streams(self):
        r = subprocess.run(["pactl", "list", "short", "sink-inputs"], env=self.env,
                           capture_output=True, text=True)
        return len(r.stdout.splitlines())

    def stop(self):
        for p in (self.drain, self.daemon):
            if p and p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()


def stop(p):
    if p.poll() is None:
        p.send_signal(signal.SIGTERM)
        try:
            p.wait(5)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


def start_up(player, env):
    """Seconds from exec until the player's three lines are on its stdout."""
    started = time.monotonic()
    p = subprocess.Popen([player], env=env, stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    out = b""
    deadline = started + 10
    while out.count(b"\n") < 3:
        ready, _, _ = select.select([p.stdout], [], [], max(0.0, deadline - time.monotonic()))
        if not ready:
            break
        chunk = os.read(p.stdout.fileno(), 4096)
        if not chunk:
            break
        out += chunk
    elapsed = time.monotonic() - started
    stop(p)
    p.stdout.close()
    return elapsed, out == PLAYER_LINES


def proc_times(pid):
    """CPU seconds of the whole process and the summed context switches of its
    threads (voluntary, involuntary). The CPU time is the scheduler's own count
    of each thread's time on a core (/proc/PID/task/*/schedstat, nanoseconds):
    utime+stime are sampled at the timer tick and charge a whole tick to a
    thread that happens to run at it, which for threads that wake briefly
    fifty times a second overstates their time two- or threefold."""
    cpu = 0.0
    vol = invol = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                cpu += int(f.read().split()[0]) / 1e9
            with open(f"/proc/{pid}/task/{task}/status") as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches"):
                        vol += int(line.split()[1])
                    elif line.startswith("nonvoluntary_ctxt_switches"):
                        invol += int(line.split()[1])
        except FileNotFoundError:
            pass            # a thread that ended meanwhile
    return cpu, vol, invol, len(os.listdir(f"/proc/{pid}/task"))


def bench_player(player, work, window):
    log("== Player: " + os.path.relpath(player, ROOT))
    card = SoundCard(work)
    goals = []
    try:
        card.start()
        times, wrong = [], 0
        for _ in range(10):
            t, ok = start_up(player, card.env)
            times.append(t)
            wrong += not ok
        median = statistics.median(times)
        log(f"start-up with the sound card, exec to the three lines, 10 runs: median {median * 1000:.1f} ms, "
            f"min {min(times) * 1000:.1f}, max {max(times) * 1000:.1f}")
        if wrong:
            log(f"  * {wrong} of 10 runs did not print exactly the three lines in 10 s")
        no_card = dict(card.env, ALSA_CONFIG_PATH=os.devnull)
        del no_card["PULSE_SERVER"]
        quiet = statistics.median(start_up(player, no_card)[0] for _ in range(10))
        log(f"start-up without a sound device (for comparison): median {quiet * 1000:.1f} ms")
        goals.append((f"player: start-up at most 10 ms (median {median * 1000:.1f} ms)",
                      median <= 0.010 and not wrong))

        p = subprocess.Popen([player], env=card.env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            time.sleep(2)
            streams = card.streams()
            cpu0, vol0, invol0, _ = proc_times(p.pid)
            time.sleep(window)
            cpu1, vol1, invol1, threads = proc_times(p.pid)
            alive = p.poll() is None
        finally:
            stop(p)
        share = (cpu1 - cpu0) / window * 100
        log(f"playing the built-in song, {window:.0f} s from 2 s on: CPU {share:.2f} % of one core "
            f"(time on a core, {(cpu1 - cpu0) * 1000:.0f} ms); {threads} threads; context switches "
            f"{(vol1 - vol0) / window:.0f}/s voluntary, {(invol1 - invol0) / window:.0f}/s involuntary")
        if streams == 0:
            log("  * no stream was playing on the sound card: the player ran silently")
        if not alive:
            log("  * the player had exited before the end of the window")
        goals.append((f"player: CPU while playing at most 1 % of one core ({share:.2f} %)",
                      share <= 1.0 and streams > 0 and alive))
    finally:
        card.stop()
    return goals


# ---------------------------------------------------------------- main

def main():
    ap = argparse.ArgumentParser(add_help=False)
    ap.add_argument("build_dir", nargs="?")
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--reps", type=int)
    ap.add_argument("--help", "-h", action="store_true")
    args = ap.parse_args()
    if args.help:
        sys.stdout.write(HELP)
        return 0
    reps = args.reps or (1 if args.quick else 5)
    if reps < 1:
        sys.stderr.write("peers: --reps needs a positive number\n")
        return 2

    install(PEER_PACKAGES + ([] if args.build_dir else BUILD_PACKAGES))
    build = os.path.abspath(args.build_dir) if args.build_dir else build_release()
    xmrender = os.path.join(build, "tools", "xmrender")
    player = os.path.join(build, "frontend", "xmring")
    for exe in (xmrender, player):
        if not os.access(exe, os.X_OK):
            sys.stderr.write(f"peers: {exe} is missing; build xmrender and xmring first\n")
            return 1

    corpus = corpus_dir()
    files = modules_in(corpus, (".xm",))
    other_formats = modules_in(formats_dir(), (".mod", ".s3m"))
    if args.quick:
        files = files[::7]
        other_formats = other_formats[::7]

    commit = subprocess.run(["git", "-C", ROOT, "describe", "--always", "--dirty"],
                            capture_output=True, text=True).stdout.strip() or "?"
    log(f"xmring {commit}; openmpt123 {first_line(['openmpt123', '--short-version']).split()[0]}; "
        f"{first_line(['xmp', '--version'])}")
    log(f"{len(files)} corpus files; {reps} repetition(s); load average {os.getloadavg()[0]:.2f} "
        f"on {os.cpu_count()} cores")
    log()
    goals = []
    work = tempfile.mkdtemp(prefix="xmring-peers-")
    try:
        if files:
            goals += bench_render(xmrender, files, reps, work)
            log()
            goals += bench_load(xmrender, files, reps)
            log()
            goals += bench_seek(xmrender, os.path.join(build, "bench_seek"), files, reps, work)
        else:
            log(f"No corpus at {corpus} (set XMRING_CORPUS_DIR): render, load and seek skipped")
        log()
        if other_formats:
            goals += bench_render(xmrender, other_formats, reps, work, "MOD and S3M render")
        else:
            log(f"No MOD or S3M files at {formats_dir()} (set XMRING_FORMATS_DIR): their render skipped")
        log()
        goals += bench_player(player, work, 5.0 if args.quick else 20.0)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    log()
    log("== Goals")
    for text, ok in goals:
        log(f"  {verdict(ok):<7}  {text}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
