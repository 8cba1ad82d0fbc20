#!/usr/bin/env python3
"""The web player in headless Chromium: the worklet's sound against xmrender,
from the start and after a seek into a song's last minute, the page
following the music in real time (with and without a shared buffer),
paused, sought with the bar and the arrow keys, a channel muted with a click
on its header, overlapping requests to the worklet, a file it cannot play,
and a screenshot while it plays.

  browser_tests.py SITE XMRENDER OUT_DIR    (tools/web_test.sh runs it)
"""
import array
import base64
import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cdp import Browser, BrowserError, find_chromium  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
BLOCK_FRAMES = 884
failures = []


def check(ok, what):
    print(("  ok    " if ok else "  FAIL  ") + what, flush=True)
    if not ok:
        failures.append(what)


def serve(site, isolated):
    """A server on a free port; returns (process, base address)."""
    port_file = tempfile.mktemp(prefix="xmring-port-")
    args = [sys.executable, os.path.join(ROOT, "tools", "web_serve.py"), site, "--port", "0",
            "--port-file", port_file]
    if not isolated:
        args.append("--no-isolation")
    server = subprocess.Popen(args, stdout=subprocess.DEVNULL)
    for _ in range(100):
        if os.path.exists(port_file) and open(port_file).read().strip():
            port = open(port_file).read().strip()
            os.unlink(port_file)
            return server, f"http://localhost:{port}/"
        time.sleep(0.05)
    server.kill()
    raise RuntimeError("the server did not start")


def to_pcm16(floats):
    """As the engine converts: times 32768, to nearest with ties to even, clamped."""
    out = array.array("h")
    for f in floats:
        v = round(f * 32768.0)  # Python rounds ties to even, as the engine does
        out.append(-32768 if v < -32768 else 32767 if v > 32767 else v)
    return out


def xmrender_has(xmrender, option):
    usage = subprocess.run([xmrender, "--help"], capture_output=True, text=True)
    return option in usage.stdout + usage.stderr


def pass_frames(xmrender, module, effects, rate):
    info = subprocess.run([xmrender, module, "--info", "--effects", effects, "--rate", str(rate)],
                          check=True, capture_output=True, text=True).stdout
    return int(info.split("One pass:")[1].split("(")[1].split()[0])


def offline_case(browser, xmrender, module, effects, rate, seconds, start=0, muted=0, options=()):
    """The worklet's floats, and their 16-bit conversion, equal xmrender's
    (run with options), from frame start of the song on: a seek there, when
    not 0. With muted, the worklet is asked to mute those channels first."""
    frames = int(rate * seconds)
    with open(module, "rb") as f:
        image = base64.b64encode(f.read()).decode()
    script = open(os.path.join(HERE, "offline_render.js")).read()
    code = {"complete": 0, "reduced": 1}[effects]
    result = browser.evaluate(f"({script})('{image}', {code}, {rate}, {frames}, {start}, {muted})", timeout=120)
    got = base64.b64decode(result["samples"])
    name = os.path.basename(module)
    # The whole song up to there, and its slice from the start frame on.
    render = [xmrender, module, "--raw", "-o", "-", "--rate", str(rate), "--effects", effects,
              "--blocks", str((start + frames) // BLOCK_FRAMES + 2), *options]
    with tempfile.TemporaryDirectory() as work:
        log = os.path.join(work, "blocks.log")
        want_float = subprocess.run(render + ["--float", "--log", log], check=True,
                                    capture_output=True).stdout[start * 8:(start + frames) * 8]
        want_blocks = {int(line.split()[0]): [int(v) for v in line.split()]
                       for line in open(log)}
    want_pcm = subprocess.run(render, check=True, capture_output=True).stdout[start * 4:(start + frames) * 4]
    same = got == want_float
    detail = ""
    if not same:
        first = next((i for i in range(0, min(len(got), len(want_float)), 4)
                      if got[i:i + 4] != want_float[i:i + 4]), None)
        detail = f" (first difference at frame {first // 8 if first is not None else '?'})"
    what = f"{name}, {effects} set at {rate} Hz, {seconds} s"
    if start:
        what += f" from frame {start}"
    if options:
        what += f" ({' '.join(options)})"
    check(same, f"{what}: the worklet's floats are xmrender --float's{detail}")
    if start:
        sought, line = result["sought"], want_blocks[start // BLOCK_FRAMES]
        check(sought["frame"] == start and [sought["block"], sought["order"], sought["row"], sought["timeMs"]] == line,
              f"{name}: the seek's reply names frame {sought['frame']} and block {sought['block']} "
              f"(order {sought['order']}, row {sought['row']}, {sought['timeMs']} ms), as xmrender --log")
    blocks = result["blocks"]
    wrong = [b for b in blocks if want_blocks.get(b[0]) != b]
    check(len(blocks) > 100 and not wrong,
          f"{name}: the snapshot's last {len(blocks)} blocks (order, row, time) are xmrender --log's"
          + (f"; block {wrong[0][0]} is {wrong[0][1:]}, not {want_blocks.get(wrong[0][0], [0])[1:]}" if wrong else ""))
    floats = array.array("f")
    floats.frombytes(got)
    check(to_pcm16(floats).tobytes() == want_pcm,
          f"{name}: converted to 16 bits they are xmrender's samples")


def first_pattern_cells(path):
    """Note and instrument of each cell of the module's first stored pattern,
    row by row, read straight from the file's packed pattern data."""
    data = open(path, "rb").read()
    header = 60 + int.from_bytes(data[60:64], "little")
    channels = int.from_bytes(data[68:70], "little")
    length = int.from_bytes(data[header:header + 4], "little")
    rows = int.from_bytes(data[header + 5:header + 7], "little")
    at = header + length
    cells = []
    for _ in range(rows * channels):
        fields = [0] * 5
        flags = data[at]
        if flags & 0x80:
            at += 1
            for i in range(5):
                if flags & (1 << i):
                    fields[i] = data[at]
                    at += 1
        else:
            fields = list(data[at:at + 5])
            at += 5
        cells.append(fields[:2])
    return rows, channels, cells


def note_name(note):
    if note == 0:
        return None
    if note == 97:
        return "==="
    return ["C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"][(note - 1) % 12] + str((note - 1) // 12)


def pattern_view_case(browser, base, module):
    """The pattern view's notes and instruments are the file's, cell for cell."""
    browser.open(base)
    browser.evaluate("window.xmringPage.ready")
    rows, channels, cells = first_pattern_cells(module)
    shown = browser.evaluate("""(() => {
        window.xmringPage.stop();
        return Array.from(document.querySelectorAll('#view .rows .row'), (row) =>
            Array.from(row.querySelectorAll('.cell'), (cell) => cell.textContent));
    })()""")
    wrong = []
    for r in range(rows):
        for c in range(channels):
            note, instrument = cells[r * channels + c]
            text = shown[r][c] if r < len(shown) and c < len(shown[r]) else ""
            want_note = note_name(note) or "\u00b7\u00b7\u00b7"
            want_instrument = f"{instrument:02X}" if instrument else "\u00b7\u00b7"
            if text.split(" ")[:2] != [want_note, want_instrument]:
                wrong.append(f"row {r} channel {c + 1}: {text!r}")
    check(len(shown) == rows and not wrong,
          f"pattern 0: {rows} rows of {channels} channels show the file's notes and instruments"
          + (f"; {wrong[0]}" if wrong else ""))


NOTES = ["C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"]
DOTS3, DOTS2 = "\u00b7\u00b7\u00b7", "\u00b7\u00b7"
PT_PERIODS = [856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,
              428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,
              214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113]


def mod_first_cells(path):
    """The text of each cell of a 4-channel M.K. module's first pattern as
    ProTracker writes it (C-1 for period 856, samples in hex, no volume
    column), or None for a cell whose period is not one of ProTracker's."""
    data = open(path, "rb").read()
    pattern = data[952]
    at = 1084 + pattern * 1024
    texts = []
    for k in range(64 * 4):
        b = data[at + 4 * k:at + 4 * k + 4]
        sample, period, effect, param = (b[0] & 0xF0) | b[2] >> 4, (b[0] & 15) << 8 | b[1], b[2] & 15, b[3]
        if period and period not in PT_PERIODS:
            texts.append(None)
            continue
        n = PT_PERIODS.index(period) if period else -1
        note = NOTES[n % 12] + str(n // 12 + 1) if period else DOTS3
        fx = f"{effect:X}{param:02X}" if effect or param else DOTS3
        texts.append(f"{note} {f'{sample:02X}' if sample else DOTS2} {fx}")
    return 64, 4, texts


def s3m_first_cells(path):
    """The text of each cell of an S3M module's first played pattern as
    Scream Tracker 3 writes it (decimal instruments and volumes, commands by
    letter, ^^. for a note cut), or None for a cell the view may not show so."""
    data = open(path, "rb").read()
    orders, instruments = int.from_bytes(data[0x20:0x22], "little"), int.from_bytes(data[0x22:0x24], "little")
    settings = data[0x40:0x60]
    channels = max(c + 1 for c in range(32) if settings[c] < 128)
    pattern = next(o for o in data[0x60:0x60 + orders] if o < 254)
    pointers = 0x60 + orders + 2 * instruments
    at = int.from_bytes(data[pointers + 2 * pattern:pointers + 2 * pattern + 2], "little") * 16 + 2
    cells = [[0, 0, None, 0, 0] for _ in range(64 * channels)]
    row = 0
    while row < 64:
        what = data[at]
        at += 1
        if what == 0:
            row += 1
            continue
        c = what & 31
        cell = cells[row * channels + c] if c < channels else [0] * 5
        if what & 32:
            cell[0], cell[1] = data[at], data[at + 1]
            at += 2
        if what & 64:
            cell[2] = data[at]
            at += 1
        if what & 128:
            cell[3], cell[4] = data[at], data[at + 1]
            at += 2
    texts = []
    for note, ins, vol, command, info in cells:
        if note not in (0, 254, 255) and (note & 15 > 11 or note >> 4 > 7) or ins > 99 or not 0 <= command <= 26:
            texts.append(None)
            continue
        name = "^^." if note == 254 else DOTS3 if note in (0, 255) else NOTES[note & 15] + str(note >> 4)
        fx = DOTS3 if command == 0 and info == 0 else (chr(64 + command) if command else ".") + f"{info:02X}"
        volume = DOTS2 if vol is None else f"{min(vol, 64):02d}"
        texts.append(f"{name} {f'{ins:02d}' if ins else DOTS2} {volume} {fx}")
    return 64, channels, texts


def open_file(browser, path):
    root = browser.send("DOM.getDocument")["root"]["nodeId"]
    node = browser.send("DOM.querySelector", {"nodeId": root, "selector": "#file"})["nodeId"]
    browser.send("DOM.setFileInputFiles", {"nodeId": node, "files": [path]})


def format_notation_case(browser, base, module, first_cells):
    """A MOD or S3M module opened with the file button shows its first
    pattern in its own tracker's notation, cell for cell."""
    browser.open(base)
    browser.evaluate("window.xmringPage.ready")
    rows, channels, texts = first_cells(module)
    name = os.path.basename(module)
    open_file(browser, module)
    browser.wait_for(f"window.xmringPage.state.name === {name!r} && !window.xmringPage.state.loading", 20)
    shown = browser.evaluate("""(() => {
        window.xmringPage.stop();
        return Array.from(document.querySelectorAll('#view .rows .row'), (row) =>
            Array.from(row.querySelectorAll('.cell'), (cell) => cell.textContent));
    })()""")
    wrong, compared = [], 0
    for r in range(rows):
        for c in range(channels):
            want = texts[r * channels + c]
            if want is None:
                continue
            compared += 1
            text = shown[r][c] if r < len(shown) and c < len(shown[r]) else ""
            if text != want:
                wrong.append(f"row {r} channel {c + 1}: {text!r}, not {want!r}")
    check(len(shown) == rows and compared > 0 and not wrong,
          f"{name}: {compared} cells of its first pattern in its tracker's notation"
          + (f"; {wrong[0]}" if wrong else ""))


PAGE_STATE = """(() => {
  const p = window.xmringPage, t = p.state.transport, c = t.context;
  const current = document.querySelector('#view .row.current');
  return { heard: t.heard(), row: current ? Number(current.dataset.row) : -1,
           pattern: Number(document.querySelector('#view .rows').dataset.pattern),
           orders: p.state.info.orders, time: document.getElementById('time').textContent,
           contextTime: c.currentTime, latency: c.outputLatency || 0, base: c.baseLatency || 0,
           rate: c.sampleRate,
           state: c.state, shared: t.shared, playing: t.playing };
})()"""


def page_state(browser):
    """The page as the next frame drew it, and the snapshot read right then."""
    return browser.evaluate(f"new Promise((r) => requestAnimationFrame(() => r({PAGE_STATE})))")


def press_space(browser):
    for kind in ("keyDown", "keyUp"):
        browser.send("Input.dispatchKeyEvent", {"type": kind, "key": " ", "code": "Space",
                                                "windowsVirtualKeyCode": 32})


def realtime_case(browser, base, isolated, shot):
    how = "shared buffer" if isolated else "messages"
    browser.open(base)
    browser.evaluate("window.xmringPage.ready")
    start = browser.evaluate("window.xmringPage.state.transport.context.currentTime")
    press_space(browser)
    time.sleep(3)
    # The row drawn is the snapshot's row, in the pattern of its order; a
    # block may pass between drawing and reading, so one retry.
    for attempt in range(2):
        s = page_state(browser)
        drawn = s["heard"]["row"] == s["row"] and s["orders"][s["heard"]["order"]] == s["pattern"]
        if drawn:
            break
    check(s["shared"] == isolated and s["state"] == "running",
          f"{how}: playing (context {s['state']}, shared buffer {s['shared']})")
    check(drawn, f"{how}: the highlighted row {s['row']} of pattern {s['pattern']} is the snapshot's "
                 f"(order {s['heard']['order']}, row {s['heard']['row']})")
    # What is heard started at the context time play was pressed, and is
    # now the context's time less the output latency, less up to one device
    # buffer rendered ahead (the base latency); the snapshot's time is that
    # of the end of the block heard, up to a block on.
    heard_ms = (s["contextTime"] - s["latency"] - start) * 1000
    lead = s["heard"]["timeMs"] - heard_ms
    check(-s["base"] * 1000 - 8 <= lead <= 1000 * BLOCK_FRAMES / s["rate"] + 8,
          f"{how}: the position is of the sound heard: {s['heard']['timeMs']} ms against "
          f"{heard_ms:.0f} ms heard ({s['latency'] * 1000:.0f} ms output latency, "
          f"{s['base'] * 1000:.0f} ms base)")
    check(s["heard"]["timeMs"] > 2000, f"{how}: the time advances ({s['time']} after 3 s)")
    if shot:
        browser.screenshot(shot)
    press_space(browser)
    time.sleep(0.4)
    paused = page_state(browser)
    time.sleep(0.6)
    later = page_state(browser)
    check(not paused["playing"] and paused["state"] == "suspended"
          and later["heard"]["timeMs"] == paused["heard"]["timeMs"] and later["time"] == paused["time"],
          f"{how}: space pauses: the time stays at {later['time']}")
    browser.evaluate("document.getElementById('stop').click()")
    time.sleep(0.3)
    stopped = page_state(browser)
    check(stopped["time"] == "00:00.0" and stopped["row"] == 0 and stopped["pattern"] == stopped["orders"][0],
          f"{how}: stop goes back to the start (time {stopped['time']}, row {stopped['row']})")
    # A click at the middle of the bar (a whole pixel) goes as far into the
    # pass: the position is that of the block holding the frame before.
    half = browser.evaluate("""(() => {
        const bar = document.getElementById('bar'), box = bar.getBoundingClientRect();
        const x = Math.round(box.left + box.width / 2);
        bar.dispatchEvent(new MouseEvent('click', { clientX: x, bubbles: true }));
        return Math.floor((x - box.left) / box.width * window.xmringPage.state.passFrames);
    })()""")
    time.sleep(0.3)
    moved = page_state(browser)
    check(moved["heard"]["block"] == half // BLOCK_FRAMES and moved["row"] == moved["heard"]["row"],
          f"{how}: a click on the bar's middle goes to frame {half}: block {moved['heard']['block']}, "
          f"{moved['time']}, row {moved['row']}")


ARROWS = {"ArrowLeft": 37, "ArrowRight": 39}


def press_arrow(browser, key):
    for kind in ("keyDown", "keyUp"):
        browser.send("Input.dispatchKeyEvent", {"type": kind, "key": key, "code": key,
                                                "windowsVirtualKeyCode": ARROWS[key]})


def click_at(browser, selector):
    """A left click in the middle of the element, as the mouse makes it."""
    box = browser.evaluate(f"""(() => {{
        const b = document.querySelector({json.dumps(selector)}).getBoundingClientRect();
        return [b.left + b.width / 2, b.top + b.height / 2];
    }})()""")
    for kind in ("mousePressed", "mouseReleased"):
        browser.send("Input.dispatchMouseEvent", {"type": kind, "x": box[0], "y": box[1],
                                                  "button": "left", "clickCount": 1})


def controls_case(browser, base):
    """What a listener does with the keys and the mouse: seek while paused
    with the arrow keys, play on from there, pause, and mute a channel by a
    click on its header; and requests to the worklet that overlap."""
    browser.open(base)
    browser.evaluate("window.xmringPage.ready")
    block_ms = 1000 * BLOCK_FRAMES / browser.evaluate("window.xmringPage.state.transport.rate")
    # Replies the transport receives, kept for the checks below.
    browser.evaluate("""(() => {
        const t = window.xmringPage.state.transport, receive = t.message.bind(t);
        window.replies = [];
        t.message = (m) => { if (m.type !== 'snapshot') window.replies.push(m); receive(m); };
    })()""")
    # Three requests in flight at once: each is answered with its own reply.
    replies = browser.evaluate("""(async () => {
        const t = window.xmringPage.state.transport, r = t.rate;
        const got = await Promise.all([t.seek(r * 20 + 5), t.mute(0), t.seek(r * 3 + 7)]);
        return [got.map((m) => [m.type, m.frame ?? m.muted]), [r * 20 + 5, 0, r * 3 + 7]];
    })()""")
    check(replies[0] == [["sought", replies[1][0]], ["muted", 0], ["sought", replies[1][2]]],
          f"overlapping requests each get their own reply: {replies[0]}")
    time.sleep(0.3)
    before = page_state(browser)
    press_arrow(browser, "ArrowRight")
    time.sleep(0.3)
    on = page_state(browser)
    step = on["heard"]["timeMs"] - before["heard"]["timeMs"]
    check(on["state"] == "suspended" and not on["playing"] and 5000 <= step <= 5000 + block_ms + 1,
          f"paused, \u2192 seeks 5 s on: {before['time']} to {on['time']} ({step} ms), still paused")
    press_arrow(browser, "ArrowLeft")
    time.sleep(0.3)
    back = page_state(browser)
    # Each step is from the end of the block heard, which may add a block.
    step = on["heard"]["timeMs"] - back["heard"]["timeMs"]
    check(5000 - block_ms - 1 <= step <= 5000, f"\u2190 seeks 5 s back: {on['time']} to {back['time']} ({step} ms)")
    press_arrow(browser, "ArrowLeft")
    time.sleep(0.3)
    start = page_state(browser)
    check(start["time"] == "00:00.0" and start["heard"]["block"] == -1 and start["row"] == 0,
          f"\u2190 within 5 s of the start goes to the start: {start['time']}, row {start['row']}")
    # Ten seconds in, play, and pause after one second: the sound goes on
    # from where it stood, and holds where it stopped.
    press_arrow(browser, "ArrowRight")
    press_arrow(browser, "ArrowRight")
    time.sleep(0.3)
    ready = page_state(browser)
    press_space(browser)
    time.sleep(1.0)
    playing = page_state(browser)
    press_space(browser)
    time.sleep(0.4)
    paused = page_state(browser)
    time.sleep(0.8)
    held = page_state(browser)
    gone = playing["heard"]["timeMs"] - ready["heard"]["timeMs"]
    check(playing["state"] == "running" and 400 <= gone <= 1000 + 2 * block_ms,
          f"space plays from the seek's place: {ready['time']}, then {playing['time']} after 1 s")
    check(paused["state"] == "suspended" and held["heard"] == paused["heard"]
          and paused["heard"]["timeMs"] >= playing["heard"]["timeMs"],
          f"space pauses there and the position holds: {paused['time']}, then {held['time']}")
    # A click on channel 2's header mutes it, and a second click brings it back.
    # The masks are BigInts (64 channels): read here as numbers.
    header = "#view .meters .meter[data-channel='1']"
    browser.evaluate("window.replies.length = 0")
    shown = []
    for want in (2, 0):
        click_at(browser, header)
        browser.wait_for(f"window.replies.some((m) => m.type === 'muted' && m.muted === {want}n)", 5)
        shown.append(browser.evaluate(f"""(() => {{
            const meters = [...document.querySelectorAll('#view .meters .meter')];
            return {{ muted: meters.filter((m) => m.classList.contains('muted')).map((m) => m.dataset.channel),
                     pressed: document.querySelector("{header}").getAttribute('aria-pressed'),
                     page: Number(window.xmringPage.state.muted),
                     answered: window.replies.filter((m) => m.type === 'muted').map((m) => Number(m.muted)) }};
        }})()"""))
    check(shown[0]["muted"] == ["1"] and shown[0]["pressed"] == "true" and shown[0]["page"] == 2,
          f"a click on channel 2's header mutes it, and the header shows it: {shown[0]}")
    check(shown[1]["muted"] == [] and shown[1]["pressed"] == "false" and shown[1]["answered"] == [2, 0],
          f"a second click brings it back; the worklet applied each: {shown[1]}")


def bad_file_case(browser, base, work):
    browser.open(base)
    browser.evaluate("window.xmringPage.ready")
    title = browser.evaluate("document.getElementById('title').textContent")
    text = os.path.join(work, "notes.xm")
    with open(text, "w") as f:
        f.write("these are not the notes you are looking for\n")
    root = browser.send("DOM.getDocument")["root"]["nodeId"]
    node = browser.send("DOM.querySelector", {"nodeId": root, "selector": "#file"})["nodeId"]
    browser.send("DOM.setFileInputFiles", {"nodeId": node, "files": [text]})
    browser.wait_for("!document.getElementById('message').hidden", 10)
    message = browser.evaluate("document.getElementById('message').textContent")
    check(message == "Cannot play notes.xm: not an XM, MOD or S3M module", f"a text file from the file button: \"{message}\"")
    # The built-in song with no channels, dropped on the page.
    with open(os.path.join(ROOT, "stream", "embedded_song.xm"), "rb") as f:
        image = bytearray(f.read())
    image[68:70] = b"\0\0"
    encoded = base64.b64encode(bytes(image)).decode()
    browser.evaluate(f"""(() => {{
        document.getElementById('message').hidden = true;
        const bytes = Uint8Array.from(atob('{encoded}'), (c) => c.charCodeAt(0));
        const data = new DataTransfer();
        data.items.add(new File([bytes], 'silent.xm'));
        document.dispatchEvent(new DragEvent('drop', {{ dataTransfer: data, bubbles: true, cancelable: true }}));
    }})()""")
    browser.wait_for("!document.getElementById('message').hidden", 10)
    message = browser.evaluate("document.getElementById('message').textContent")
    check(message == "Cannot play silent.xm: fewer than 1 or more than 32 channels",
          f"a module without channels, dropped: \"{message}\"")
    check(browser.evaluate("document.getElementById('title').textContent") == title,
          "the song open before stays open")


def main():
    site, xmrender, out_dir = sys.argv[1:4]
    chromium = find_chromium()
    if not chromium:
        print("browser tests: no chromium (tools/install-deps.sh web installs it)", file=sys.stderr)
        return 1
    os.makedirs(out_dir, exist_ok=True)
    corpus = os.environ.get("XMRING_CORPUS_DIR") or os.path.join(ROOT, "..", "shared", "corpus")
    # Two rates: the mix rate itself, whose times sum each chunk's, and
    # another, where the steps, ticks and ramps are worked out anew.
    corpus_cases = [("solarwolf__arg.xm", 48000, 20), ("heroes-sound-tracks__heroes04.xm", 44100, 10)]
    servers = []
    browser = Browser(chromium)
    try:
        isolated_server, isolated = serve(site, True)
        plain_server, plain = serve(site, False)
        servers += [isolated_server, plain_server]
        print("The worklet's sound against xmrender")
        browser.open(isolated)
        offline_case(browser, xmrender, os.path.join(site, "builtin.xm"), "reduced", 22050, 8)
        for name, rate, seconds in corpus_cases:
            module = os.path.join(corpus, name)
            if os.path.exists(module):
                offline_case(browser, xmrender, module, "complete", rate, seconds)
            else:
                print(f"  skip  {module}: no corpus (set XMRING_CORPUS_DIR)")
        # A seek into the last minute of a long song, inside a block.
        long_song = os.path.join(corpus, "bomberclone-data__slice_me_nice.xm")
        if os.path.exists(long_song):
            start = pass_frames(xmrender, long_song, "complete", 48000) - 60 * 48000 + 12345
            offline_case(browser, xmrender, long_song, "complete", 48000, 10, start=start)
        else:
            print(f"  skip  {long_song}: no corpus (set XMRING_CORPUS_DIR)")
        builtin = os.path.join(site, "builtin.xm")
        if xmrender_has(xmrender, "--mute"):
            # Channel 2: bit 1 of a mask as much as the second of a list.
            offline_case(browser, xmrender, builtin, "reduced", 44100, 6, muted=2, options=("--mute", "2"))
            offline_case(browser, xmrender, builtin, "reduced", 44100, 6, start=44100 * 20 + 99, muted=2,
                         options=("--mute", "2"))
        else:
            print("  skip  the sound of a muted channel: this xmrender has no --mute")
        print("Playing in real time")
        realtime_case(browser, isolated, True, os.path.join(out_dir, "playing.png"))
        realtime_case(browser, plain, False, None)
        print("Keys, clicks and requests")
        controls_case(browser, isolated)
        print("The pattern view")
        pattern_view_case(browser, isolated, os.path.join(site, "builtin.xm"))
        formats = os.path.realpath(os.environ.get("XMRING_FORMATS_DIR")
                                   or os.path.join(ROOT, "..", "shared", "corpus-formats"))
        for name, first_cells in (("tecnoballz-data__high-score.mod", mod_first_cells),
                                  ("pachi-data__stage1.s3m", s3m_first_cells)):
            if os.path.isfile(os.path.join(formats, name)):
                format_notation_case(browser, isolated, os.path.join(formats, name), first_cells)
            else:
                print(f"  skip  {name}: no formats corpus (set XMRING_FORMATS_DIR)")
        print("A file it cannot play")
        with tempfile.TemporaryDirectory() as work:
            bad_file_case(browser, isolated, work)
        print(f"  screenshot while playing: {os.path.join(out_dir, 'playing.png')}")
    except BrowserError as error:
        failures.append(str(error))
        print(f"  FAIL  {error}")
    finally:
        browser.close()
        for server in servers:
            server.terminate()
            server.wait()
    if failures:
        print(f"browser tests: {len(failures)} failed", file=sys.stderr)
        return 1
    print("browser tests: all passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
