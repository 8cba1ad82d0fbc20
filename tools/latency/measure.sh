#!/bin/bash
# Measures how far the position queries run ahead of the sound heard, through
# the real device path: latency_probe plays the built-in song under a private
# PulseAudio daemon whose pipe sink is a sound card paced by the system clock,
# while record_sink.py records what the card plays and when each piece of it
# arrives; analyse.py aligns the recording on xmrender's render and prints the
# distribution of the lead in blocks.
#
# Usage: tools/latency/measure.sh [--linux DIR] [--windows DIR] [--runs N]
#                                 [--seconds S] [--check TOL]
#   --linux DIR    the Linux build directory holding tools/latency/latency_probe
#                  and tools/xmrender (default build/release)
#   --windows DIR  also measure the Windows build under Wine: DIR is a mingw
#                  build directory holding tools/latency/latency_probe.exe
#   --no-linux     skip the Linux player
#   --runs N       runs per player (default 1)
#   --seconds S    playing time per run (default 8)
#   --device-count also run winmm_count_probe.exe under Wine (with --windows):
#                  how far waveOutGetPosition's count runs ahead of the sound
#                  heard, which the Windows device must assume (analyse_count.py)
#   --check TOL    fail unless each run's queries name the block being heard
#                  to within TOL blocks at the median (analyse.py); a run that
#                  fails is repeated up to twice, as a busy machine can make
#                  the sound stack drop out
# KEEP=1 keeps the recordings and logs. Build the probes first (the release
# and mingw presets). The machine's load shows in the figures: run it on a
# quiet machine, or repeat it.
set -euo pipefail
cd "$(dirname "$0")/../.."
LINUX=build/release WINDOWS="" RUNS=1 SECONDS_PER_RUN=8 CHECK=() DO_LINUX=1 DEVICE_COUNT=0
while [ $# -gt 0 ]; do
  case $1 in
    --linux) LINUX=$2; shift 2 ;;
    --windows) WINDOWS=$2; shift 2 ;;
    --no-linux) DO_LINUX=0; shift ;;
    --device-count) DEVICE_COUNT=1; shift ;;
    --runs) RUNS=$2; shift 2 ;;
    --seconds) SECONDS_PER_RUN=$2; shift 2 ;;
    --check) CHECK=(--check "$2"); shift 2 ;;
    *) echo "measure.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
HERE=tools/latency
W=$(mktemp -d)
PA_PID="" REC_PID=""
cleanup() {
  [ -n "$REC_PID" ] && kill "$REC_PID" 2>/dev/null || true
  [ -n "$PA_PID" ] && kill "$PA_PID" 2>/dev/null || true
  if [ -n "${WINEPREFIX:-}" ]; then wineserver -k 2>/dev/null || true; fi
  wait 2>/dev/null || true
  if [ -n "${KEEP:-}" ]; then echo "measure.sh: the recordings are kept in $W"; else rm -rf "$W"; fi
}
trap cleanup EXIT

# The render covers the playing time with a few seconds to spare.
BLOCKS=$(python3 -c "print(int(($SECONDS_PER_RUN + 4) * 44100 / 884))")
"$LINUX/tools/xmrender" --raw --blocks "$BLOCKS" --log "$W/render.log" -o "$W/render.raw"

# shellcheck source=tools/e2e/sound_card.sh
. tools/e2e/sound_card.sh
start_card

failures=0
# record NAME RUN COMMAND...: one recorded run of a probe, then its figures
# (by analyse.py, or by the script named in ANALYSER).
record() {
  local name=$1 run=$2; shift 2
  local out="$W/$name-$run"
  rm -f "$out.arrivals.ready"
  python3 "$HERE/record_sink.py" "$W/sink.fifo" "$out.raw" "$out.arrivals" &
  REC_PID=$!
  while [ ! -e "$out.arrivals.ready" ]; do sleep 0.05; done
  "$@" "$SECONDS_PER_RUN" > "$out.probe" 2>/dev/null || true
  sleep 0.3
  kill -TERM "$REC_PID"; wait "$REC_PID" || true; REC_PID=""
  echo "== $name, run $run"
  if [ -n "${ANALYSER:-}" ]; then
    python3 "$HERE/$ANALYSER" "$out.raw" "$out.arrivals" "$out.probe" "$W/render.raw"
    return
  fi
  python3 "$HERE/analyse.py" "$out.raw" "$out.arrivals" "$out.probe" "$W/render.raw" \
    "$W/render.log" "${CHECK[@]}"
}
# With --check a run is judged only when the sound server dropped nothing
# (analyse.py exits 3 otherwise); up to five runs are made to get one, and a
# wrong figure is retried twice, as the end-to-end recordings are.
measure() {
  local name=$1 run=$2; shift 2
  local attempts=1 wrong=0 rc
  [ ${#CHECK[@]} -gt 0 ] && attempts=5
  for attempt in $(seq "$attempts"); do
    record "$name" "$run.$attempt" "$@" && return
    rc=$?
    if [ $rc -ne 3 ]; then wrong=$((wrong + 1)); [ $wrong -ge 3 ] && break; fi
  done
  if [ $wrong -eq 0 ] && [ ${#CHECK[@]} -gt 0 ]; then
    echo "NOT MEASURED: $name: the sound server dropped sound in every run (a machine too busy)"
    return
  fi
  failures=$((failures + 1))
}

if [ "$DO_LINUX" = 1 ]; then
  for run in $(seq "$RUNS"); do measure linux "$run" "$LINUX/tools/latency/latency_probe"; done
fi

if [ -n "$WINDOWS" ]; then
  export WINEPREFIX="$W/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  mkdir -p "$W/winehome"
  export HOME="$W/winehome"
  unset DISPLAY || true
  (wineboot -i >/dev/null 2>&1; wineserver -w) || true
  wineserver -p
  for run in $(seq "$RUNS"); do
    measure windows "$run" wine "$WINDOWS/tools/latency/latency_probe.exe"
  done
  if [ "$DEVICE_COUNT" = 1 ]; then
    for run in $(seq "$RUNS"); do
      ANALYSER=analyse_count.py record winmm-count "$run" wine \
        "$WINDOWS/tools/latency/winmm_count_probe.exe" || failures=$((failures + 1))
    done
  fi
fi

if [ $failures -ne 0 ]; then echo "$failures measurement(s) failed"; exit 1; fi
