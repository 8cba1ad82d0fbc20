#!/bin/sh
# Compares xmring with two other XM players, openmpt123 and xmp: rendering CPU
# and load time over the real-module corpus, and the player's start-up and CPU
# while it plays through a real-time sound card. bench/peers.sh --help explains.
set -eu
if ! command -v python3 >/dev/null 2>&1; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends python3
fi
exec python3 "$(dirname "$0")/peers.py" "$@"
