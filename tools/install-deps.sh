#!/bin/sh
# Installs the Debian packages a task needs, skipping those already present.
#   tools/install-deps.sh player   build and run the player
#   tools/install-deps.sh tests    also GoogleTest, sanitizer and end-to-end tools
#   tools/install-deps.sh bench    also Google Benchmark
#   tools/install-deps.sh fuzz     also clang and libFuzzer
#   tools/install-deps.sh web      also clang and wasm-ld for wasm32, WASI's C and
#                                  C++ headers, and headless Chromium and Node.js for
#                                  the page's tests
set -eu
task=${1:-player}
packages="cmake ninja-build g++ libasound2-dev"
case "$task" in
  player) ;;
  tests) packages="$packages libgtest-dev python3 sox pulseaudio tmux g++-mingw-w64-x86-64 wine wine64 libsdl2-dev pkg-config" ;;
  bench) packages="$packages libbenchmark-dev" ;;
  fuzz) packages="$packages clang libclang-rt-dev" ;;
  web) packages="$packages python3 clang-19 lld-19 wasi-libc libc++-19-dev-wasm32 libc++abi-19-dev-wasm32 libclang-rt-19-dev-wasm32 binaryen chromium fonts-dejavu-core nodejs" ;;
  *) echo "usage: $0 player|tests|bench|fuzz|web" >&2; exit 2 ;;
esac
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "Installing:$missing"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
# shellcheck disable=SC2086
$sudo apt-get install -y -qq --no-install-recommends $missing
