// Every corpus module through the engine's WebAssembly build and its glue in
// Node, 128 frames a call as the worklet asks: 10 s at three rates and both
// effect sets must be xmrender's floats, byte for byte. tools/web_test.sh
// runs it; without a corpus it says so and passes.
//   node corpus_identity.mjs SITE XMRENDER
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { fileURLToPath, pathToFileURL } from 'node:url';

const [site, xmrender] = process.argv.slice(2);
const corpus = process.env.XMRING_CORPUS_DIR || fileURLToPath(new URL('../../../shared/corpus', import.meta.url));
const names = fs.existsSync(corpus) ? fs.readdirSync(corpus).filter((n) => n.endsWith('.xm')).sort() : [];
if (names.length === 0) {
    console.log(`  skip  the corpus in WebAssembly: no corpus at ${corpus} (set XMRING_CORPUS_DIR)`);
    process.exit(0);
}
const { createEngine } = await import(pathToFileURL(path.join(site, 'xmring.js')));
const engine = await createEngine(fs.readFileSync(path.join(site, 'xmring.wasm')));
const SECONDS = 10;
const cases = [[48000, 'complete'], [44100, 'reduced'], [96000, 'complete']];
const wrong = [];
for (const name of names) {
    const file = path.join(corpus, name);
    const bytes = fs.readFileSync(file);
    for (const [rate, effects] of cases) {
        const loaded = engine.load(bytes);
        if (loaded.error) { wrong.push(`${name}: ${loaded.error}`); continue; }
        const player = engine.createPlayer(loaded.song, effects === 'reduced' ? 1 : 0, rate, 128);
        const frames = rate * SECONDS;
        const got = Buffer.alloc(frames * 8);
        for (let n = 0; n < frames; n += 128) {
            const at = engine.render(player, 128);
            Buffer.from(engine.f32.buffer, at * 4, 128 * 8).copy(got, n * 8);
        }
        engine.freePlayer(player);
        engine.freeSong(loaded.song);
        const want = execFileSync(xmrender, [file, '--raw', '--float', '-o', '-', '--rate', String(rate),
                                             '--effects', effects, '--seconds', String(SECONDS + 1)],
                                  { maxBuffer: 1 << 28 }).subarray(0, frames * 8);
        if (!want.equals(got)) wrong.push(`${name} at ${rate} Hz, ${effects} set`);
    }
}
const ok = wrong.length === 0;
console.log(`  ${ok ? 'ok  ' : 'FAIL'}  ${names.length} corpus modules in WebAssembly, ${cases.length} ways each, ` +
            `are xmrender's floats${ok ? '' : ': not ' + wrong.join('; ')}`);
process.exit(ok ? 0 : 1);
