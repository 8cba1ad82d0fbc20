// The position snapshot the worklet publishes and the page reads: where the
// song stood at the end of each recent block (order, row, time, the channels'
// levels), and how far the context and the player had got at the last
// quantum. In a shared buffer when the page is cross-origin isolated (a
// sequence counter keeps each reading whole), else copied in messages.
import { MAX_CHANNELS } from './xmring.js';

export const RING = 128;           // blocks kept: 2.5 s at 44100 Hz, 0.6 s at 192000
const RECORD = 4 + MAX_CHANNELS / 4;  // ints: block, order, row, time, a level byte a channel
const HEADER = 8;                  // ints: sequence, spare, two doubles, newest block, spare
export const SNAPSHOT_BYTES = (HEADER + RING * RECORD) * 4;
const CONTEXT_END = 1, PLAYER_END = 2;  // in the doubles' view
const NEWEST = 6;

function views(buffer) {
    return { i32: new Int32Array(buffer), f64: new Float64Array(buffer, 0, 3), u8: new Uint8Array(buffer) };
}

export class SnapshotWriter {
    // buffer: a SharedArrayBuffer to publish in, or null to keep a private
    // one for messages.
    constructor(buffer) {
        this.buffer = buffer ?? new ArrayBuffer(SNAPSHOT_BYTES);
        Object.assign(this, views(this.buffer));
        this.position = new Int32Array(4);
        this.levels = new Uint8Array(MAX_CHANNELS);
        this.reset();
    }

    reset() {
        this.begin();
        for (let r = 0; r < RING; r++) this.i32[HEADER + r * RECORD] = -1;
        this.i32[NEWEST] = -1;
        this.f64[CONTEXT_END] = 0;
        this.f64[PLAYER_END] = 0;
        this.end();
    }
    begin() { Atomics.add(this.i32, 0, 1); }
    end() { Atomics.add(this.i32, 0, 1); }

    // After a quantum: the engine's position and levels (in this.position
    // and this.levels) and the frames the context and the player have made.
    publish(contextEnd, playerEnd) {
        this.begin();
        this.f64[CONTEXT_END] = contextEnd;
        this.f64[PLAYER_END] = playerEnd;
        const block = this.position[3];
        if (block !== this.i32[NEWEST] && playerEnd > 0) {
            const at = HEADER + (block % RING) * RECORD;
            this.i32[at] = block;
            this.i32[at + 1] = this.position[0];
            this.i32[at + 2] = this.position[1];
            this.i32[at + 3] = this.position[2];
            const bytes = (at + 4) * 4;
            for (let c = 0; c < MAX_CHANNELS; c++) this.u8[bytes + c] = this.levels[c];
            this.i32[NEWEST] = block;
        }
        this.end();
    }
}

export class SnapshotReader {
    constructor(shared) {
        this.shared = shared ? views(shared) : null;
        this.copy = views(new ArrayBuffer(SNAPSHOT_BYTES));
        this.copy.i32[NEWEST] = -1;
    }

    // A snapshot that came in a message.
    receive(buffer) { this.copy = views(buffer); }

    // The shared buffer copied whole, retried while the worklet writes (a
    // write takes microseconds; a worklet that died mid-write must not hang
    // the page, so the tries are counted).
    current() {
        if (!this.shared) return this.copy;
        const { i32, u8 } = this.shared;
        for (let tries = 0; tries < 10000; tries++) {
            const before = Atomics.load(i32, 0);
            if (before & 1) continue;
            this.copy.u8.set(u8);
            if (Atomics.load(i32, 0) === before) break;
        }
        return this.copy;
    }

    // The blocks kept, oldest first: [block, order, row, time in ms].
    records() {
        const { i32 } = this.current();
        const kept = [];
        for (let r = 0; r < RING; r++) {
            const at = HEADER + r * RECORD;
            if (i32[at] >= 0) kept.push([i32[at], i32[at + 1], i32[at + 2], i32[at + 3]]);
        }
        return kept.sort((a, b) => a[0] - b[0]);
    }

    // What is heard at context frame `heard`: {order, row, timeMs, block,
    // levels}. Before the first block is heard (after a load or a stop) it
    // is the start of the song.
    at(heard, blockFrames) {
        const { i32, f64, u8 } = this.current();
        const newest = i32[NEWEST];
        const playerHeard = f64[PLAYER_END] - (f64[CONTEXT_END] - heard);
        if (newest < 0 || playerHeard < 0) {
            return { order: 0, row: 0, timeMs: 0, block: -1, levels: new Uint8Array(MAX_CHANNELS) };
        }
        const wanted = Math.min(newest, Math.floor(playerHeard / blockFrames));
        // The wanted block, else the nearest older one kept, else the oldest.
        let best = -1, oldest = -1;
        for (let r = 0; r < RING; r++) {
            const b = i32[HEADER + r * RECORD];
            if (b < 0) continue;
            if (b <= wanted && (best < 0 || b > i32[HEADER + best * RECORD])) best = r;
            if (oldest < 0 || b < i32[HEADER + oldest * RECORD]) oldest = r;
        }
        const r = best >= 0 ? best : oldest;
        const at = HEADER + r * RECORD;
        return { order: i32[at + 1], row: i32[at + 2], timeMs: i32[at + 3], block: i32[at],
                 levels: u8.slice((at + 4) * 4, (at + 4) * 4 + MAX_CHANNELS) };
    }
}
