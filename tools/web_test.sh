#!/bin/sh
# The web player's tests in headless Chromium: builds the engine for the web
# (preset wasm) and xmrender (preset release), then checks in Node that the
# worklet's quantum allocates nothing, that the corpus renders as with
# xmrender and that the worklet's seeks land where xmrender's render is, and
# runs tests/web/browser_tests.py,
# which keeps a screenshot of the page playing in
# build/wasm/web-test/playing.png. tools/test.sh runs it last.
set -eu
cd "$(dirname "$0")/.."
tools/install-deps.sh web
cmake --preset wasm >/dev/null
cmake --build --preset wasm
cmake --preset release >/dev/null
cmake --build --preset release --target xmrender
if [ -z "${XMRING_CORPUS_DIR:-}" ] && [ -d ../shared/corpus ]; then
  export XMRING_CORPUS_DIR=$(cd ../shared/corpus && pwd)
fi
# In Node: the worklet's quantum, where V8's heap can be watched, and the
# whole corpus through the WebAssembly build against xmrender.
node --expose-gc --min-semi-space-size=64 --max-semi-space-size=64 tests/web/quantum_alloc.mjs build/wasm/web
node tests/web/corpus_identity.mjs build/wasm/web build/release/tools/xmrender
node tests/web/worklet_seek.mjs build/wasm/web build/release/tools/xmrender
timeout 300 python3 tests/web/browser_tests.py build/wasm/web build/release/tools/xmrender build/wasm/web-test
