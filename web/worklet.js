// The engine in the audio thread: an AudioWorkletProcessor that plays one
// song at the context's rate, 128 frames a quantum through the float render
// call, and publishes the position snapshot. transport.js (and the tests)
// create it and drive it by messages; each reply carries the request's id.
import { createEngine } from './xmring.js';
import { SnapshotWriter } from './snapshot.js';

// Frames rendered in one call at most.
const CHUNK_FRAMES = 4096;

class XmringProcessor extends AudioWorkletProcessor {
    constructor(options) {
        super();
        const o = options.processorOptions;
        this.engine = null;
        this.song = 0;
        this.player = 0;
        this.playerFrames = 0;
        this.snapshot = new SnapshotWriter(o.shared ?? null);
        // Without a shared buffer the snapshot goes out about 30 times a second.
        this.messageFrames = o.shared ? 0 : Math.round(sampleRate / 30);
        this.sinceMessage = 0;
        this.port.onmessage = (e) => this.command(e.data);
        // The one message not asked for: id 0.
        createEngine(o.wasm).then((engine) => {
            this.engine = engine;
            this.port.postMessage({ type: 'ready', id: 0, rate: sampleRate });
        }, (error) => this.port.postMessage({ type: 'error', id: 0, message: String(error) }));
    }

    // The engine stops with a trap only when memory for its own records
    // runs out; the page hears of it instead of waiting for ever.
    command(m) {
        let reply;
        try {
            if (m.type === 'load') reply = this.load(new Uint8Array(m.bytes), m.effects);
            else if (m.type === 'seek') reply = this.seek(m.frames);
            else if (m.type === 'mute') reply = this.mute(m.muted);
            else reply = { type: 'error', message: `no such request: ${m.type}` };
        } catch (error) {
            reply = { type: 'error', message: `the engine stopped (${error.message})` };
        }
        reply.id = m.id;
        this.port.postMessage(reply);
    }

    // The song open before plays on when the new one cannot be played. A
    // new song plays every channel.
    load(bytes, effects) {
        const e = this.engine;
        const loaded = e.load(bytes);
        if (loaded.error) return { type: 'error', message: loaded.error };
        const player = e.createPlayer(loaded.song, effects, sampleRate, CHUNK_FRAMES);
        if (!player) {
            e.freeSong(loaded.song);
            return { type: 'error', message: 'the player does not fit in memory' };
        }
        if (this.player) e.freePlayer(this.player);
        if (this.song) e.freeSong(this.song);
        this.song = loaded.song;
        this.player = player;
        this.seek(0);
        return { type: 'loaded' };
    }

    // Plays on from frame `frames` of the song, the same to the bit as if
    // played there. The player walks there without mixing and keeps copies
    // of its state on the way (the first seek allocates them): a jump of
    // minutes costs a few ms here, later ones far less. The start is a
    // restart, before any block: nothing of the song is heard yet. Replies
    // with the frame and the position of the block that holds it.
    seek(frames) {
        const e = this.engine, target = Math.max(0, Math.floor(frames));
        if (!this.player) return { type: 'error', message: 'no song is open' };
        if (target === 0) e.restart(this.player);
        else if (!e.seek(this.player, target)) return { type: 'error', message: 'the seek does not fit in memory' };
        const p = this.snapshot.position;
        this.playerFrames = e.frame(this.player);
        this.snapshot.reset();
        e.position(this.player, p, this.snapshot.levels);
        if (this.playerFrames > 0) this.snapshot.publish(currentFrame, this.playerFrames);
        if (this.messageFrames) this.port.postMessage({ type: 'snapshot', buffer: this.snapshot.buffer });
        this.sinceMessage = 0;
        return { type: 'sought', frame: this.playerFrames, order: p[0], row: p[1], timeMs: p[2], block: p[3] };
    }

    // Bit c of muted (a BigInt) silences channel c + 1 from the next block
    // on; the song goes on as before (its tempo and jumps act, the levels read on).
    mute(muted) {
        if (this.player) this.engine.mute(this.player, muted);
        return { type: 'muted', muted };
    }

    process(inputs, outputs) {
        const out = outputs[0];
        const frames = Math.min(out[0].length, CHUNK_FRAMES);
        if (!this.player) return true;
        const e = this.engine;
        const at = e.render(this.player, frames);
        const f32 = e.f32, left = out[0], right = out[1] ?? out[0];
        for (let i = 0; i < frames; i++) {
            left[i] = f32[at + 2 * i];
            right[i] = f32[at + 2 * i + 1];
        }
        this.playerFrames += frames;
        e.position(this.player, this.snapshot.position, this.snapshot.levels);
        this.snapshot.publish(currentFrame + frames, this.playerFrames);
        if (this.messageFrames) {
            this.sinceMessage += frames;
            if (this.sinceMessage >= this.messageFrames) {
                this.sinceMessage = 0;
                this.port.postMessage({ type: 'snapshot', buffer: this.snapshot.buffer });
            }
        }
        return true;
    }
}

registerProcessor('xmring', XmringProcessor);
