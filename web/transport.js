// Sound for the page: one AudioContext with the engine's worklet in it, play,
// pause (the context suspended), stop, seek, mute, and what is being heard
// now, read from the worklet's position snapshot and put back by the output
// latency. app.js owns one.
import { BLOCK_FRAMES, MIN_RATE, MAX_RATE } from './xmring.js';
import { SnapshotReader, SNAPSHOT_BYTES } from './snapshot.js';

export class Transport {
    constructor(wasmBytes) {
        this.wasm = wasmBytes;
        this.context = null;
        this.node = null;
        this.reader = null;
        // Requests sent to the worklet and not yet answered, by id: each
        // reply names its request, so requests may overlap. Opening waits
        // for id 0, the worklet's word that it is ready.
        this.waiting = new Map();
        this.nextId = 1;
        this.playing = false;
        this.shared = false;
    }

    // The context starts suspended: nothing sounds before play().
    async open() {
        if (this.context) return;
        let context = new AudioContext({ latencyHint: 'playback' });
        // The engine renders at 8000 to 192000 Hz; a device outside that
        // range gets a context the browser resamples.
        if (context.sampleRate < MIN_RATE || context.sampleRate > MAX_RATE) {
            await context.close();
            context = new AudioContext({ latencyHint: 'playback', sampleRate: 48000 });
        }
        await context.suspend();
        await context.audioWorklet.addModule('worklet.js');
        this.shared = self.crossOriginIsolated === true;
        const buffer = this.shared ? new SharedArrayBuffer(SNAPSHOT_BYTES) : null;
        this.reader = new SnapshotReader(buffer);
        const node = new AudioWorkletNode(context, 'xmring', {
            numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2],
            processorOptions: { wasm: this.wasm, shared: buffer },
        });
        const ready = this.reply(0);
        node.port.onmessage = (e) => this.message(e.data);
        await ready;
        node.connect(context.destination);
        this.context = context;
        this.node = node;
    }

    get rate() { return this.context ? this.context.sampleRate : 0; }

    message(m) {
        if (m.type === 'snapshot') { this.reader.receive(m.buffer); return; }
        const waiting = this.waiting.get(m.id);
        if (!waiting) return;
        this.waiting.delete(m.id);
        if (m.type === 'error') waiting.reject(new Error(m.message));
        else waiting.resolve(m);
    }
    reply(id) { return new Promise((resolve, reject) => { this.waiting.set(id, { resolve, reject }); }); }
    request(message, transfer = []) {
        const id = this.nextId++;
        const answer = this.reply(id);
        this.node.port.postMessage({ ...message, id }, transfer);
        return answer;
    }

    // Plays bytes (which the worklet takes over) from the start, every
    // channel sounding; rejects with the engine's reason.
    async load(bytes, effects) {
        await this.open();
        await this.request({ type: 'load', bytes: bytes.buffer, effects }, [bytes.buffer]);
    }

    // The flag changes at once, so a second press while the context is
    // still starting or stopping undoes the first.
    async play() { this.playing = true; await this.open(); await this.context.resume(); }
    async pause() { this.playing = false; if (this.context) await this.context.suspend(); }
    async stop() { await this.pause(); await this.seek(0); }
    // To frame `frames` of the song, at once, playing or paused. Resolves to
    // {frame, order, row, timeMs, block}: where it went, the position of the
    // block that holds that frame (zero at the start).
    async seek(frames) { return this.node ? this.request({ type: 'seek', frames }) : null; }
    // Bit c of muted (a BigInt) silences channel c + 1, heard within a block.
    async mute(muted) { return this.node ? this.request({ type: 'mute', muted }) : null; }

    // The position of the sound reaching the listener now, or null. The
    // context renders a device buffer at a time, so its clock, less the
    // output latency, runs up to a buffer ahead of what is heard; while it
    // plays, the output timestamp, carried forward to now, says which frame
    // the device is playing, and never later than that.
    heard() {
        if (!this.context) return null;
        const c = this.context;
        const latency = Number.isFinite(c.outputLatency) ? c.outputLatency : 0;
        let time = c.currentTime - latency;
        const stamp = c.state === 'running' && c.getOutputTimestamp ? c.getOutputTimestamp() : null;
        if (stamp && stamp.performanceTime > 0) {
            time = Math.min(time, stamp.contextTime + (performance.now() - stamp.performanceTime) / 1000);
        }
        return this.reader.at(time * c.sampleRate, BLOCK_FRAMES);
    }
}
