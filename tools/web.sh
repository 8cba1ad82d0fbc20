#!/bin/sh
# Builds the engine for WebAssembly with the web page (preset wasm) and serves
# the page on localhost, printing its address; Ctrl+C stops it.
#   tools/web.sh [--port N] [--no-isolation]
set -eu
cd "$(dirname "$0")/.."
tools/install-deps.sh web
cmake --preset wasm >/dev/null
cmake --build --preset wasm
exec python3 tools/web_serve.py build/wasm/web "$@"
