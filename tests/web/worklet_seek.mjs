// The worklet's seek and mute in Node, outside any browser, driven by the
// messages the page sends: after a seek into the last minute of a song, the
// quanta that follow are xmrender's floats from that frame, byte for byte,
// and so after a seek back and one on again; a mute request hands the
// engine the channels' bits (and, with an xmrender that mutes, sounds as
// its render). tools/web_test.sh runs it; without a corpus it plays the
// built-in song alone.
//   node worklet_seek.mjs SITE XMRENDER
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { fileURLToPath, pathToFileURL } from 'node:url';

const [site, xmrender] = process.argv.slice(2);
const corpus = process.env.XMRING_CORPUS_DIR || fileURLToPath(new URL('../../../shared/corpus', import.meta.url));
const QUANTUM = 128;
const BLOCK_FRAMES = 884;

let Processor = null;
globalThis.currentFrame = 0;
globalThis.registerProcessor = (name, processor) => { Processor = processor; };
globalThis.AudioWorkletProcessor = class {
    constructor() { this.port = { postMessage: (m) => this.sent.push(m) }; this.sent = []; }
};
await import(pathToFileURL(path.join(site, 'worklet.js')));
const wasm = fs.readFileSync(path.join(site, 'xmring.wasm'));

const failures = [];
function check(ok, what) {
    console.log(`  ${ok ? 'ok  ' : 'FAIL'}  ${what}`);
    if (!ok) failures.push(what);
}

// A processor at `rate` with the song loaded; ask(message) sends a request
// as transport.js does and returns the reply that names it.
async function worklet(bytes, effects, rate) {
    globalThis.sampleRate = rate;
    const p = new Processor({ processorOptions: { wasm, shared: null } });
    while (!p.sent.some((m) => m.type === 'ready' || m.type === 'error')) await new Promise((r) => setTimeout(r, 5));
    let id = 100;
    const ask = (message) => {
        const mine = ++id;
        p.port.onmessage({ data: { ...message, id: mine } });
        const reply = p.sent.filter((m) => m.id === mine);
        if (reply.length !== 1) throw new Error(`${reply.length} replies to request ${mine}`);
        return reply[0];
    };
    const loaded = ask({ type: 'load', bytes: bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length), effects });
    if (loaded.type !== 'loaded') throw new Error(loaded.message);
    // The next frames out of the processor, interleaved, as bytes.
    const play = (frames) => {
        const out = Buffer.alloc(frames * 8);
        const outputs = [[new Float32Array(QUANTUM), new Float32Array(QUANTUM)]];
        const f32 = new Float32Array(out.buffer, out.byteOffset, frames * 2);
        for (let n = 0; n < frames; n += QUANTUM) {
            p.process([], outputs, {});
            globalThis.currentFrame += QUANTUM;
            for (let i = 0; i < QUANTUM && n + i < frames; i++) {
                f32[2 * (n + i)] = outputs[0][0][i];
                f32[2 * (n + i) + 1] = outputs[0][1][i];
            }
        }
        return out;
    };
    return { p, ask, play };
}

function xmrenderHas(flag) {
    try {
        return execFileSync(xmrender, ['--help'], { encoding: 'utf8' }).includes(flag);
    } catch (error) {
        return String(error.stdout ?? '').includes(flag);
    }
}
const canMute = xmrenderHas('--mute');

// xmrender's floats of the first `frames` frames, and its log's line for
// each block: [block, order, row, time].
function render(file, effects, rate, frames, extra = []) {
    const log = path.join(fs.mkdtempSync(path.join(process.env.TMPDIR || '/tmp', 'xmring-seek-')), 'blocks.log');
    const args = [file, '--raw', '--float', '-o', '-', '--rate', String(rate), '--effects', effects,
                  '--blocks', String(Math.ceil(frames / BLOCK_FRAMES) + 1), '--log', log, ...extra];
    const floats = execFileSync(xmrender, args, { maxBuffer: 2 ** 31 - 1 }).subarray(0, frames * 8);
    const blocks = fs.readFileSync(log, 'utf8').trim().split('\n').map((line) => line.split(' ').map(Number));
    fs.rmSync(path.dirname(log), { recursive: true });
    return { floats, blocks };
}

// The frame of the first difference, or -1.
function firstDifference(got, want) {
    if (got.length !== want.length) return Math.min(got.length, want.length) / 8;
    for (let i = 0; i < got.length; i += 4) if (got.readUInt32LE(i) !== want.readUInt32LE(i)) return Math.floor(i / 8);
    return -1;
}

function passFrames(file, effects, rate) {
    const info = execFileSync(xmrender, [file, '--info', '--effects', effects, '--rate', String(rate)], { encoding: 'utf8' });
    return Number(/One pass:.*\((\d+) frames\)/.exec(info)[1]);
}

const SECONDS = 4;
async function seekCase(file, effects, rate) {
    const name = path.basename(file);
    const pass = passFrames(file, effects, rate);
    // Inside a block, not at its start, in the pass's last minute (or its
    // second half, for a short song); then back near the start and on again.
    const late = Math.max(Math.floor(pass / 2), pass - 60 * rate) + 12345;
    const early = Math.floor(rate * 1.5) + 333;
    const length = SECONDS * rate;
    const want = render(file, effects, rate, late + length);
    const { ask, play } = await worklet(fs.readFileSync(file), effects === 'reduced' ? 1 : 0, rate);
    play(QUANTUM * 10);

    let started = performance.now();
    const reply = ask({ type: 'seek', frames: late });
    const firstMs = performance.now() - started;
    const block = Math.floor(late / BLOCK_FRAMES);
    const line = want.blocks[block];
    check(reply.type === 'sought' && reply.frame === late && reply.block === block && reply.order === line[1] &&
          reply.row === line[2] && reply.timeMs === line[3],
          `${name}, ${effects} set at ${rate} Hz: a seek to frame ${late} of ${pass} replies with that frame and ` +
          `block ${block}'s position, order ${line[1]} row ${line[2]} at ${line[3]} ms ` +
          `(got ${reply.frame}: ${reply.block}, ${reply.order}, ${reply.row}, ${reply.timeMs})`);
    let wrong = firstDifference(play(length), want.floats.subarray(late * 8, (late + length) * 8));
    check(wrong < 0, `${name}: from there ${SECONDS} s of the worklet's output are xmrender's floats` +
                     (wrong < 0 ? '' : ` (first difference ${wrong} frames on)`));

    started = performance.now();
    ask({ type: 'seek', frames: early });
    const backMs = performance.now() - started;
    wrong = firstDifference(play(rate), want.floats.subarray(early * 8, (early + rate) * 8));
    started = performance.now();
    ask({ type: 'seek', frames: late - rate });
    const onMs = performance.now() - started;
    const again = play(rate * 2);
    const wrongAgain = firstDifference(again, want.floats.subarray((late - rate) * 8, (late + rate) * 8));
    check(wrong < 0 && wrongAgain < 0,
          `${name}: back to frame ${early} and on to ${late - rate}, the output is xmrender's again ` +
          `(seeks took ${firstMs.toFixed(1)} ms, then ${backMs.toFixed(2)} and ${onMs.toFixed(2)} ms)`);
}

// The engine's own set_render call is watched: the settings it is handed
// are read from its memory as the call is made.
async function muteCase(file, effects, rate) {
    const name = path.basename(file);
    const { p, ask, play } = await worklet(fs.readFileSync(file), effects === 'reduced' ? 1 : 0, rate);
    const e = p.engine, calls = [];
    const exports = e.x;
    e.x = Object.assign({}, exports, {
        xmr_player_set_render: (player, settings) => {
            calls.push({ player, bytes: Array.from(new Uint8Array(exports.memory.buffer, settings, 28)) });
            return exports.xmr_player_set_render(player, settings);
        },
    });
    const muted = (1n << 1n) | (1n << 63n);  // channel 2, and the last bit there is
    const reply = ask({ type: 'mute', muted });
    // XmrRenderSettings up to its interpolation: the 64-bit mask, the rest 0.
    const record = new Uint8Array(28);
    new DataView(record.buffer).setBigUint64(0, muted, true);
    check(reply.type === 'muted' && reply.muted === muted && calls.length === 1 && calls[0].player === p.player &&
          calls[0].bytes.join() === Array.from(record).join(),
          `${name}: a mute request hands the player settings of muted bits ${muted.toString(16)}, ` +
          'the rest at their defaults');
    if (!canMute) {
        console.log('  skip  the sound of a muted channel: this xmrender has no --mute');
        return;
    }
    // Channel 2 is bit 1 of a mask as much as the second of a list.
    const want = render(file, effects, rate, rate * 9, ['--mute', '2']).floats;
    e.x = exports;
    ask({ type: 'mute', muted: 1n << 1n });
    ask({ type: 'seek', frames: 0 });
    const head = firstDifference(play(rate * 3), want.subarray(0, rate * 3 * 8));
    ask({ type: 'seek', frames: rate * 5 + 99 });
    const tail = firstDifference(play(rate * 3), want.subarray((rate * 5 + 99) * 8, (rate * 8 + 99) * 8));
    check(head < 0 && tail < 0, `${name}: with channel 2 muted, the output is xmrender --mute 2's, from the ` +
                                'start and after a seek');
}

const names = ['bomberclone-data__slice_me_nice.xm', 'fb-music-high__frozen-mainzik-2p.xm', 'heroes-sound-tracks__heroes05.xm'];
const files = names.map((n) => path.join(corpus, n)).filter((f) => fs.existsSync(f));
if (files.length < names.length) console.log(`  skip  ${names.length - files.length} corpus modules: not in ${corpus}`);
const builtin = path.join(site, 'builtin.xm');
await seekCase(builtin, 'reduced', 22050);
const rates = [48000, 44100, 96000];
for (const [i, file] of files.entries()) await seekCase(file, 'complete', rates[i % rates.length]);
await muteCase(files[0] ?? builtin, files[0] ? 'complete' : 'reduced', 44100);
process.exit(failures.length ? 1 : 0);
