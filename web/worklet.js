// The engine in the audio thread: an AudioWorkletProcessor that plays one
// song at the context's rate, 128 frames a quantum through the float render
// call, and publishes the position snapshot. transport.js (and the tests)
// create it and drive it by messages.
import { createEngine } from './xmring.js';
import { SnapshotWriter } from './snapshot.js';

// Frames rendered in one call at most: a quantum, or a piece of a seek.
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
        createEngine(o.wasm).then((engine) => {
            this.engine = engine;
            this.port.postMessage({ type: 'ready', rate: sampleRate });
        }, (error) => this.port.postMessage({ type: 'error', message: String(error) }));
    }

    // The engine stops with a trap only when memory for its own records
    // runs out; the page hears of it instead of waiting for ever.
    command(m) {
        try {
            if (m.type === 'load') this.load(new Uint8Array(m.bytes), m.effects);
            else if (m.type === 'seek') this.seek(m.frames);
        } catch (error) {
            this.port.postMessage({ type: 'error', message: `the engine stopped (${error.message})` });
        }
    }

    // The song open before plays on when the new one cannot be played.
    load(bytes, effects) {
        const e = this.engine;
        const loaded = e.load(bytes);
        if (loaded.error) {
            this.port.postMessage({ type: 'error', message: loaded.error });
            return;
        }
        const player = e.createPlayer(loaded.song, effects, sampleRate, CHUNK_FRAMES);
        if (!player) {
            e.freeSong(loaded.song);
            this.port.postMessage({ type: 'error', message: 'the player does not fit in memory' });
            return;
        }
        if (this.player) e.freePlayer(this.player);
        if (this.song) e.freeSong(this.song);
        this.song = loaded.song;
        this.player = player;
        this.seek(0);
        this.port.postMessage({ type: 'loaded' });
    }

    // Plays on from `frames` into the song: from the start, then the frames
    // before it rendered and dropped (the engine plays forward only).
    seek(frames) {
        if (!this.player) return;
        this.engine.restart(this.player);
        let left = Math.max(0, Math.floor(frames));
        while (left > 0) {
            const n = Math.min(left, CHUNK_FRAMES);
            this.engine.render(this.player, n);
            left -= n;
        }
        this.playerFrames = Math.max(0, Math.floor(frames));
        this.snapshot.reset();
        if (this.playerFrames > 0) {
            this.engine.position(this.player, this.snapshot.position, this.snapshot.levels);
            this.snapshot.publish(currentFrame, this.playerFrames);
        }
        if (this.messageFrames) this.port.postMessage({ type: 'snapshot', buffer: this.snapshot.buffer });
        this.sinceMessage = 0;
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
