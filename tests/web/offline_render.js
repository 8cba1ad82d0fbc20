// Evaluated in the player's page by browser_tests.py: renders a module
// through the worklet in an OfflineAudioContext, 128 frames a quantum as in
// real time, from frame `start` of the song (a seek, when not 0) with the
// channels of `muted`'s bits muted, and returns the samples as base64 of
// interleaved little-endian floats, left first, the blocks of the last
// position snapshot and the seek's reply.
async (moduleBase64, effects, rate, frames, start = 0, muted = 0) => {
    const { SnapshotReader } = await import('./snapshot.js');
    const reader = new SnapshotReader(null);
    const bytes = Uint8Array.from(atob(moduleBase64), (c) => c.charCodeAt(0));
    const wasm = await (await fetch('xmring.wasm')).arrayBuffer();
    const context = new OfflineAudioContext(2, frames, rate);
    await context.audioWorklet.addModule('worklet.js');
    const node = new AudioWorkletNode(context, 'xmring', {
        numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2],
        processorOptions: { wasm, shared: null },
    });
    const answers = new Map();
    node.port.onmessage = (e) => {
        if (e.data.type === 'snapshot') reader.receive(e.data.buffer);
        else answers.get(e.data.id)?.(e.data);
    };
    let id = 0;
    const ask = (message, transfer = []) => {
        const mine = id++;
        const reply = new Promise((resolve) => answers.set(mine, resolve));
        if (mine > 0) node.port.postMessage({ ...message, id: mine }, transfer);
        return reply;
    };
    const ready = await ask();
    if (ready.type !== 'ready') throw new Error(ready.message);
    const loaded = await ask({ type: 'load', bytes: bytes.buffer, effects }, [bytes.buffer]);
    if (loaded.type !== 'loaded') throw new Error(loaded.message);
    if (muted) await ask({ type: 'mute', muted });
    const sought = start ? await ask({ type: 'seek', frames: start }) : null;
    if (sought && sought.type !== 'sought') throw new Error(sought.message);
    node.connect(context.destination);
    const rendered = await context.startRendering();
    await new Promise((resolve) => setTimeout(resolve, 100));  // the last snapshots
    const left = rendered.getChannelData(0), right = rendered.getChannelData(1);
    const out = new Float32Array(frames * 2);
    for (let i = 0; i < frames; i++) { out[2 * i] = left[i]; out[2 * i + 1] = right[i]; }
    const u8 = new Uint8Array(out.buffer);
    let text = '';
    for (let i = 0; i < u8.length; i += 0x8000) text += String.fromCharCode(...u8.subarray(i, i + 0x8000));
    return { samples: btoa(text), blocks: reader.records(), sought };
}
