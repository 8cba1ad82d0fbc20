// Runs the worklet's processor in Node, outside any browser, to see that a
// quantum allocates nothing: V8's heap must not grow over many quanta once
// the code is warm. tools/web_test.sh runs it:
//   node --expose-gc --min-semi-space-size=64 --max-semi-space-size=64 quantum_alloc.mjs SITE
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const site = process.argv[2];
const QUANTUM = 128;
let Processor = null;
globalThis.sampleRate = 48000;
globalThis.currentFrame = 0;
globalThis.registerProcessor = (name, processor) => { Processor = processor; };
globalThis.AudioWorkletProcessor = class {
    constructor() { this.port = { postMessage: (m) => replies.push(m) }; }
};
const replies = [];
const { SNAPSHOT_BYTES } = await import(pathToFileURL(path.join(site, 'snapshot.js')));
await import(pathToFileURL(path.join(site, 'worklet.js')));

const processor = new Processor({ processorOptions: {
    wasm: fs.readFileSync(path.join(site, 'xmring.wasm')), shared: new SharedArrayBuffer(SNAPSHOT_BYTES) } });
while (!replies.some((m) => m.type === 'ready')) await new Promise((r) => setTimeout(r, 10));
const song = fs.readFileSync(path.join(site, 'builtin.xm'));
processor.port.onmessage({ data: { type: 'load', bytes: song.buffer.slice(song.byteOffset), effects: 0 } });
if (!replies.some((m) => m.type === 'loaded')) throw new Error('the worklet did not load the song');

const inputs = [];
const outputs = [[new Float32Array(QUANTUM), new Float32Array(QUANTUM)]];
const parameters = {};
const run = (quanta) => {
    for (let q = 0; q < quanta; q++) {
        processor.process(inputs, outputs, parameters);
        globalThis.currentFrame += QUANTUM;
    }
};
run(200000);  // warm: compiled (wasm tiers up in the background), the song round once
// What a window of quanta adds to the heap, less what any window adds once
// (a collection leaves the heap with a fresh page): the growth of a long
// window over a short one. Run with a young generation large enough that no
// collection in a window hides what it allocated.
const grownOver = (quanta) => {
    globalThis.gc();
    const before = process.memoryUsage().heapUsed;
    run(quanta);
    return process.memoryUsage().heapUsed - before;
};
const short = 50000, long = 250000;
grownOver(short);  // the first window after the warm-up grows the heap once more
const perQuantum = (grownOver(long) - grownOver(short)) / (long - short);
const messages = replies.filter((m) => m.type === 'snapshot').length;
const ok = perQuantum < 0.5 && messages === 0;
console.log(`  ${ok ? 'ok  ' : 'FAIL'}  the worklet's quantum allocates ${perQuantum.toFixed(2)} bytes ` +
            `(heap growth over ${long - short} quanta) and sends ${messages} messages`);
process.exit(ok ? 0 : 1);
