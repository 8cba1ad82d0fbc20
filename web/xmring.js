// The engine's WebAssembly module for scripts: loading a module's bytes, its
// facts and pattern cells, players that render floats, their positions and
// their channels' levels, all through the public API (xmring.h). The page
// uses it for the facts and the pattern view, the worklet to play.

// Numbers of xmring.h, and below the offsets in its records that this script
// reads: the build hands each to engine_glue.cpp, which holds it against the
// header (keep them in the forms `const NAME = N;` and `const NAME = {key: N}`).
export const BLOCK_FRAMES = 884;
export const EFFECTS_COMPLETE = 0;
export const EFFECTS_REDUCED = 1;
export const MIN_RATE = 8000;
export const MAX_RATE = 192000;
export const MAX_CHANNELS = 64;
export const NOTE_KEY_OFF = 97;
// XmrCell: a pattern's cells come as rows x channels of these.
export const CELL_BYTES = 5;
export const CELL = { note: 0, instrument: 1, volume: 2, effect: 3, param: 4 };
const INFO = { tracker: 21, channels: 44, patterns: 48, instruments: 52, samples: 56,
               songLength: 60, restart: 64, speed: 68, bpm: 72, linear: 76, orders: 77,
               patternRows: 334, format: 1880 };
const POSITION = { order: 0, row: 4, timeMs: 8, block: 16 };
// XmrPlayerOptions, whose XmrRenderSettings (at `render`) also serve
// xmr_player_set_render.
const OPTIONS = { effects: 0, rate: 4, render: 8 };
const OPTIONS_BYTES = 104;
// muted is 64 bits: bit c silences channel c + 1.
const RENDER = { muted: 0 };
// The scratch block the engine fills: XmrSongInfo at its start, then the
// channels' levels, an XmrPosition, the XmrPlayerOptions and a row of cells.
const LEVELS_AT = 1984;
const POSITION_AT = 2048;
const OPTIONS_AT = 2072;
const ROW_AT = 2176;
const SCRATCH_BYTES = 2496;
// Far above any real module (the largest known are a few MB), and a bound on
// what a dropped file can make the page and the worklet each hold.
export const MAX_MODULE_BYTES = 64 * 1024 * 1024;

export async function createEngine(wasm) {
    const made = await WebAssembly.instantiate(wasm, {});
    return new Engine((made.instance ?? made).exports);
}

class Engine {
    constructor(exports) {
        this.x = exports;
        this.scratch = exports.xmrw_alloc(SCRATCH_BYTES);
        this.frames = 0;       // a player's float buffer, made on first use
        this.frameCount = 0;
        this.refreshViews();
    }

    // Typed views over the module's memory; growing the memory (which only
    // loads, player creation and seeks do) detaches them.
    refreshViews() {
        const buffer = this.x.memory.buffer;
        this.u8 = new Uint8Array(buffer);
        this.i32 = new Int32Array(buffer);
        this.f32 = new Float32Array(buffer);
        this.viewedBuffer = buffer;
    }
    views() {
        if (this.viewedBuffer !== this.x.memory.buffer) this.refreshViews();
        return this;
    }

    text(at, limit) {
        const u8 = this.views().u8;
        let end = at;
        while (end < at + limit && u8[end] !== 0) end++;
        let s = '';
        for (let i = at; i < end; i++) s += String.fromCharCode(u8[i]);
        return s;
    }

    // {song} or {error: the engine's reason}. The bytes are copied in and
    // released once loaded; the song keeps nothing of them.
    load(bytes) {
        if (bytes.length > MAX_MODULE_BYTES) return { error: 'file too large (the limit is 64 MB)' };
        const at = this.x.xmrw_alloc(bytes.length);
        if (!at) return { error: 'the module does not fit in memory' };
        this.views().u8.set(bytes, at);
        const song = this.x.xmr_load_memory(at, bytes.length, this.scratch);
        const code = this.views().i32[this.scratch >> 2];
        this.x.xmrw_free(at);
        if (!song) return { error: this.text(this.x.xmr_load_error_message(code), 200) };
        return { song };
    }
    freeSong(song) { this.x.xmr_song_free(song); }

    info(song, effects) {
        const s = this.scratch;
        this.x.xmr_song_info_with(song, this.options(effects, 0), s);
        const v = this.views();
        const int = (off) => v.i32[(s + off) >> 2];
        const length = int(INFO.songLength);
        // An empty order list plays order 0, so there is always one.
        const orders = Array.from(v.u8.subarray(s + INFO.orders, s + INFO.orders + Math.max(1, length)));
        const rows = new Uint16Array(v.u8.buffer.slice(s + INFO.patternRows, s + INFO.patternRows + 512));
        return {
            title: this.text(s, 21), tracker: this.text(s + INFO.tracker, 21),
            channels: int(INFO.channels), patterns: int(INFO.patterns),
            instruments: int(INFO.instruments), samples: int(INFO.samples),
            songLength: length, restart: int(INFO.restart),
            speed: int(INFO.speed), bpm: int(INFO.bpm), linear: v.u8[s + INFO.linear] !== 0,
            orders, patternRows: Array.from(rows), format: int(INFO.format),
        };
    }

    // Frames of one pass at rate with the effect set, and of each loop after.
    passFrames(song, effects, rate) {
        return Number(this.x.xmr_song_pass_frames_with(song, this.options(effects, rate)));
    }
    loopFrames(song, effects, rate) {
        return Number(this.x.xmr_song_loop_frames_with(song, this.options(effects, rate)));
    }

    // Pattern p's cells, as the file writes them: rows x channels cells of
    // CELL_BYTES bytes, the fields at the offsets in CELL.
    pattern(song, p, channels) {
        const rows = this.x.xmr_song_pattern_rows(song, p);
        const size = channels * CELL_BYTES, at = this.scratch + ROW_AT;
        const cells = new Uint8Array(rows * size), u8 = this.views().u8;
        for (let r = 0; r < rows && this.x.xmr_song_pattern_row(song, p, r, at) === channels; r++) {
            cells.set(u8.subarray(at, at + size), r * size);
        }
        return { rows, cells };
    }

    // Options of the effect set and rate, the other render settings at their
    // defaults (zero, reserved room included); muted (a BigInt, or a Number
    // of whole channels' bits) has bit c set to silence channel c + 1, up to
    // channel MAX_CHANNELS.
    options(effects, rate, muted = 0n) {
        const v = this.views(), at = this.scratch + OPTIONS_AT;
        v.u8.fill(0, at, at + OPTIONS_BYTES);
        v.i32[(at + OPTIONS.effects) >> 2] = effects;
        v.i32[(at + OPTIONS.rate) >> 2] = rate;
        // Little-endian, as WebAssembly's memory is: the low word first.
        const bits = BigInt.asUintN(64, BigInt(muted)), word = (at + OPTIONS.render + RENDER.muted) >> 2;
        v.i32[word] = Number(BigInt.asIntN(32, bits));
        v.i32[word + 1] = Number(BigInt.asIntN(32, bits >> 32n));
        return at;
    }

    // A player, or 0 when out of memory. Also makes the float buffer that
    // render() fills, so rendering never allocates.
    createPlayer(song, effects, rate, maxFrames) {
        if (maxFrames > this.frameCount) {
            const frames = this.x.xmrw_alloc(maxFrames * 8);
            if (!frames) return 0;
            if (this.frames) this.x.xmrw_free(this.frames);
            this.frames = frames;
            this.frameCount = maxFrames;
        }
        const player = this.x.xmr_player_create_with(song, this.options(effects, rate));
        this.refreshViews();
        return player;
    }
    freePlayer(player) { this.x.xmr_player_free(player); }
    restart(player) { this.x.xmr_player_restart(player); }
    // To frame `frame` of the song, exactly as if played there; false when
    // out of memory. The first seek of a player allocates its state copies.
    seek(player, frame) {
        const done = this.x.xmr_player_seek(player, BigInt(frame)) !== 0;
        this.refreshViews();
        return done;
    }
    // The frame of the song that the next frame rendered is.
    frame(player) { return Number(this.x.xmr_player_frame(player)); }
    // The channels of muted's bits silent from the next block on.
    mute(player, muted) { this.x.xmr_player_set_render(player, this.options(0, 0, muted) + OPTIONS.render); }

    // Renders frames (at most the count given at creation) of interleaved
    // stereo floats and returns where they start in this.f32.
    render(player, frames) {
        this.x.xmr_player_render_float(player, this.frames, frames);
        return this.frames >> 2;
    }

    // The position snapshot into out[0..3] (an Int32Array): order, row, time
    // in ms and block; the channels' levels into levels[0..MAX_CHANNELS - 1]
    // (a Uint8Array). Allocates nothing: the worklet calls it every quantum.
    position(player, out, levels) {
        const at = this.scratch + POSITION_AT;
        this.x.xmr_player_position(player, at);
        this.x.xmr_player_channel_levels(player, this.scratch + LEVELS_AT);
        const i32 = this.i32, u8 = this.u8;
        out[0] = i32[(at + POSITION.order) >> 2];
        out[1] = i32[(at + POSITION.row) >> 2];
        out[2] = i32[(at + POSITION.timeMs) >> 2];
        out[3] = i32[(at + POSITION.block) >> 2];  // the block's low half: 2^31 blocks are a year
        for (let c = 0; c < MAX_CHANNELS; c++) levels[c] = u8[this.scratch + LEVELS_AT + c];
    }
}
