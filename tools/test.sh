#!/bin/sh
# Builds everything in the release preset and runs every test: the unit tests
# through CTest, then the end-to-end tests of the player (Linux with ALSA, and
# the Windows build under Wine), each against a private recording sound card.
set -eu
cd "$(dirname "$0")/.."
tools/install-deps.sh tests
cmake --preset release >/dev/null
cmake --build --preset release
ctest --preset release -j2
tools/e2e/run.sh build/release
