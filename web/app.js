// The page: opens a module (file button, drop, or the built-in song), shows
// its facts and any reason it cannot be played, runs the transport (space
// plays and pauses, a click on the bar or the arrow keys seek, a click on a
// channel's header mutes it) and keeps the time, the position bar and the
// pattern view on the sound being heard.
import { createEngine, EFFECTS_COMPLETE, EFFECTS_REDUCED, MAX_MODULE_BYTES } from './xmring.js';
import { PatternView } from './pattern_view.js';
import { Transport } from './transport.js';

const $ = (id) => document.getElementById(id);
const ui = {};
for (const id of ['open', 'file', 'builtin', 'effects', 'title', 'source', 'tracker', 'channels', 'patterns',
                  'instruments', 'tempo', 'length', 'play', 'stop', 'time', 'bar', 'total',
                  'order', 'pattern', 'row', 'message', 'drop']) ui[id] = $(id);

const state = {
    engine: null,        // the page's own engine: facts and patterns
    transport: null,
    song: 0,
    info: null,
    bytes: null,         // the module open now, for a reload with other effects
    name: '',
    builtin: false,
    passFrames: 0,
    loopFrames: 0,
    heard: null,         // the position heard at the last frame
    muted: 0n,           // bit c: channel c + 1 silent (a BigInt: 64 channels)
    loading: false,      // while the worklet takes a new song
};

function clock(ms) {
    const t = Math.max(0, Math.floor(ms / 100));
    const m = Math.floor(t / 600), s = Math.floor(t / 10) % 60;
    return `${String(m).padStart(2, '0')}:${String(s).padStart(2, '0')}.${t % 10}`;
}

function say(text) {
    ui.message.textContent = text;
    ui.message.hidden = !text;
}

function effectsFor(builtin) {
    const chosen = ui.effects.value;
    if (chosen !== 'auto') return Number(chosen);
    // As xmrender: files play the complete set, the built-in song the
    // reduced set its player plays.
    return builtin ? EFFECTS_REDUCED : EFFECTS_COMPLETE;
}

const view = new PatternView($('view'));

function showFacts(info, name) {
    ui.title.textContent = info.title || '(untitled)';
    ui.source.textContent = name;
    ui.tracker.textContent = info.tracker || '–';
    ui.channels.textContent = info.channels;
    ui.patterns.textContent = info.patterns;
    ui.instruments.textContent = info.instruments;
    ui.tempo.textContent = `${info.bpm} BPM, speed ${info.speed}`;
    document.title = `${info.title || name} – xmring`;
}

// One module opens at a time: the worklet answers loads in turn, and a
// second file dropped while the first loads waits for it.
let opening = Promise.resolve();
function open(bytes, name, builtin) {
    opening = opening.catch(() => {}).then(() => openNow(bytes, name, builtin));
    return opening;
}

// Loads bytes in the page (facts, reason) and then in the worklet.
async function openNow(bytes, name, builtin) {
    say('');
    if (bytes.length > MAX_MODULE_BYTES) {
        say(`Cannot play ${name}: file too large (the limit is 64 MB)`);
        return;
    }
    const e = state.engine;
    const effects = effectsFor(builtin);
    let loaded;
    try {
        loaded = e.load(bytes);
    } catch (error) {
        loaded = { error: `the engine stopped (${error.message})` };
    }
    if (loaded.error) {
        say(`Cannot play ${name}: ${loaded.error}`);
        return;
    }
    const wasPlaying = state.transport.playing;
    state.loading = true;
    try {
        await state.transport.load(bytes.slice(), effects);
    } catch (error) {
        e.freeSong(loaded.song);
        say(`Cannot play ${name}: ${error.message}`);
        return;
    } finally {
        state.loading = false;
    }
    if (state.song) e.freeSong(state.song);
    Object.assign(state, { song: loaded.song, bytes, name, builtin, heard: null, muted: 0n });
    state.info = e.info(state.song, effects);
    const rate = state.transport.rate;
    state.passFrames = e.passFrames(state.song, effects, rate);
    state.loopFrames = e.loopFrames(state.song, effects, rate);
    showFacts(state.info, name);
    ui.length.textContent = clock(state.passFrames * 1000 / rate) + (effects === EFFECTS_REDUCED ? ' (reduced effects)' : '');
    ui.total.textContent = clock(state.passFrames * 1000 / rate);
    const song = state.song, channels = state.info.channels;
    view.setSong({ channels, format: state.info.format, pattern: (p) => e.pattern(song, p, channels) });
    ui.play.disabled = ui.stop.disabled = false;
    if (!wasPlaying) await state.transport.pause();
    showPosition({ order: 0, row: 0, timeMs: 0, levels: null });
}

async function openFile(file) {
    if (!file) return;
    if (file.size > MAX_MODULE_BYTES) {
        say(`Cannot play ${file.name}: file too large (the limit is 64 MB)`);
        return;
    }
    await open(new Uint8Array(await file.arrayBuffer()), file.name, false);
}

async function openBuiltin() {
    const response = await fetch('builtin.xm');
    await open(new Uint8Array(await response.arrayBuffer()), 'built-in song', true);
}

// Where on the bar a time falls: the first pass fills it, later loops go
// round its looping part again.
function barFraction(frames) {
    const pass = state.passFrames, loop = state.loopFrames;
    if (pass <= 0) return 0;
    if (frames <= pass || loop <= 0) return Math.min(1, frames / pass);
    return (pass - loop + ((frames - pass) % loop)) / pass;
}

function showPosition(p) {
    const info = state.info;
    if (!info) return;
    const order = Math.min(p.order, info.orders.length - 1);
    const pattern = info.orders[order];
    ui.order.textContent = `${order + 1}/${info.orders.length}`;
    ui.pattern.textContent = pattern;
    ui.row.textContent = `${p.row}/${info.patternRows[pattern]}`;
    ui.time.textContent = clock(p.timeMs);
    const fraction = barFraction(p.timeMs * state.transport.rate / 1000);
    $('bar-fill').style.transform = `scaleX(${fraction.toFixed(4)})`;
    ui.bar.setAttribute('aria-valuenow', Math.round(fraction * 100));
    view.show(pattern, p.row, p.levels);
}

function frame() {
    const heard = state.transport?.heard();
    if (heard && state.info) {
        const last = state.heard;
        if (!last || last.block !== heard.block || state.transport.playing) showPosition(heard);
        state.heard = heard;
    }
    requestAnimationFrame(frame);
}

async function togglePlay() {
    if (!state.song) return;
    if (state.transport.playing) await state.transport.pause();
    else await state.transport.play();
    ui.play.textContent = state.transport.playing ? 'Pause' : 'Play';
}

async function stop() {
    await state.transport.stop();
    ui.play.textContent = 'Play';
}

// Seeks happen in the worklet at once, playing or paused; the view follows
// the snapshot the worklet publishes with its reply.
function seek(frames) {
    state.transport.seek(Math.max(0, Math.floor(frames))).catch((error) => say(`Cannot seek: ${error.message}`));
}

function seekTo(event) {
    if (!state.song || state.passFrames <= 0) return;
    const box = ui.bar.getBoundingClientRect();
    const fraction = Math.min(1, Math.max(0, (event.clientX - box.left) / box.width));
    seek(fraction * state.passFrames);
}

// Seconds back (negative) or on from the sound heard now.
function skip(seconds) {
    const heard = state.song && state.transport.heard();
    if (heard) seek((heard.timeMs / 1000 + seconds) * state.transport.rate);
}

// A header's click while a new song loads would reach the player before
// it, or the new one, which plays every channel: it is left alone.
function toggleMute(channel) {
    if (!state.song || state.loading || channel >= state.info.channels) return;
    state.muted ^= 1n << BigInt(channel);
    view.showMuted(state.muted);
    state.transport.mute(state.muted).catch((error) => say(`Cannot mute: ${error.message}`));
}

function wire() {
    ui.open.addEventListener('click', () => ui.file.click());
    ui.file.addEventListener('change', () => openFile(ui.file.files[0]).finally(() => { ui.file.value = ''; }));
    ui.builtin.addEventListener('click', openBuiltin);
    ui.effects.addEventListener('change', () => { if (state.bytes) open(state.bytes, state.name, state.builtin); });
    ui.play.addEventListener('click', togglePlay);
    ui.stop.addEventListener('click', stop);
    ui.bar.addEventListener('click', seekTo);
    view.onToggle = toggleMute;
    // Space plays and pauses wherever the focus is, a focused button
    // included (whose own click on key-up would undo it); the arrow keys
    // seek 5 s back and on, held down again and again. A list or a field
    // keeps its own keys.
    const mine = (e) => !e.target.closest?.('select, input');
    const isSpace = (e) => e.code === 'Space' && mine(e);
    document.addEventListener('keydown', (e) => {
        const step = { ArrowLeft: -5, ArrowRight: 5 }[e.key];
        if (step && mine(e) && !e.altKey && !e.ctrlKey && !e.metaKey) {
            e.preventDefault();
            skip(step);
        }
        if (!isSpace(e)) return;
        e.preventDefault();
        if (!e.repeat) togglePlay();
    });
    document.addEventListener('keyup', (e) => { if (isSpace(e)) e.preventDefault(); });
    // A drop anywhere on the page opens the file.
    let depth = 0;
    document.addEventListener('dragenter', (e) => { e.preventDefault(); depth++; ui.drop.hidden = false; });
    document.addEventListener('dragleave', () => { if (--depth <= 0) { depth = 0; ui.drop.hidden = true; } });
    document.addEventListener('dragover', (e) => e.preventDefault());
    document.addEventListener('drop', (e) => {
        e.preventDefault();
        depth = 0;
        ui.drop.hidden = true;
        openFile(e.dataTransfer.files[0]);
    });
}

async function start() {
    wire();
    try {
        const wasm = await (await fetch('xmring.wasm')).arrayBuffer();
        state.engine = await createEngine(wasm);
        state.transport = new Transport(wasm);
        await state.transport.open();
        await openBuiltin();
    } catch (error) {
        say(`The player could not start: ${error.message}`);
    }
    requestAnimationFrame(frame);
}

// For the browser tests: the page's state and its calls.
window.xmringPage = { state, open, togglePlay, stop, ready: start() };
