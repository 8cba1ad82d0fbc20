#!/bin/sh
# Builds the player and runs it: it plays the embedded song until Ctrl+C.
set -eu
cd "$(dirname "$0")/.."
tools/install-deps.sh player
cmake --preset player >/dev/null
cmake --build --preset player
exec build/player/frontend/xmring
