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
# The installed library: its exports, and the SDL2 example built against it
# both ways, playing exactly what xmrender renders.
tools/check_install.sh build/release
# The position queries name the block being heard, on Linux and under Wine.
# On Linux 0.25 block (5 ms) is about three times what the measurement
# resolves. Under Wine the device's own figure moves in 10 ms steps and its
# buffer is estimated at start-up, which has been seen 8 ms off in a clean
# run: half a block there.
cmake --build --preset mingw --target latency_probe
tools/latency/measure.sh --linux build/release --check 0.25
tools/latency/measure.sh --no-linux --windows build/mingw --check 0.5
# The web player in headless Chromium: the worklet's sound against xmrender,
# the page following the music, a file it cannot play.
tools/web_test.sh
