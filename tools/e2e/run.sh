#!/bin/bash
# End-to-end tests of the player through a real-time sound card that records
# what it plays (a private PulseAudio daemon with a pipe sink):
#  - the Linux player (ALSA "default" through the pulse plugin) and the
#    Windows player (MinGW build under Wine) each play the built-in song for a
#    few seconds; the recording, after its leading silence, must be identical
#    to xmrender's offline render of the same blocks, apart from dropouts of
#    the sound server (runs of silence it inserts), which are counted and shown;
#  - without the daemon both print their three lines and run silently;
#  - a player whose image does not load prints "Error loading song", exit 0;
#  - the players survive a sound server that ends and comes back
#    (device_loss.sh).
# Usage: tools/e2e/run.sh LINUX_BUILD_DIR   (the mingw preset is built here)
set -euo pipefail
cd "$(dirname "$0")/../.."
B=${1:-build/release}
ROOT=$PWD
W=$(mktemp -d)
PA_PID=""
CAT_PID=""
cleanup() {
  [ -n "$CAT_PID" ] && kill "$CAT_PID" 2>/dev/null || true
  [ -n "$PA_PID" ] && kill "$PA_PID" 2>/dev/null || true
  if [ -n "${WINEPREFIX:-}" ]; then wineserver -k 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$W"
}
trap cleanup EXIT
failures=0
# The most bytes the Windows player with its built-in song may take: 41.5 KiB.
# What it takes and where the bytes go is in README ("The Windows player").
WINDOWS_PLAYER_BUDGET=${WINDOWS_PLAYER_BUDGET:-42496}
dropouts=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

EXPECTED="$W/expected.txt"
printf 'Press Ctrl+C to quit\n=========================================================================\nPlaying song...\n' > "$EXPECTED"

# The offline render of the first 12 seconds, to compare recordings with.
"$B/tools/xmrender" --raw --seconds 12 -o "$W/render.raw"

# shellcheck source=tools/e2e/sound_card.sh
. tools/e2e/sound_card.sh
start_capture() { cat "$W/sink.fifo" > "$1" & CAT_PID=$!; }
stop_capture() { sleep 0.5; kill "$CAT_PID" 2>/dev/null || true; wait "$CAT_PID" 2>/dev/null || true; CAT_PID=""; }

# Runs a player for a few seconds, then stops it (a background job cannot get SIGINT in a script, so SIGTERM).
run_for() {
  local seconds=$1 out=$2; shift 2
  "$@" > "$out" 2>/dev/null &
  local pid=$!
  sleep "$seconds"
  if kill -0 "$pid" 2>/dev/null; then kill -TERM "$pid" 2>/dev/null || true; echo running > "$out.state"
  else echo exited > "$out.state"; fi
  wait "$pid" 2>/dev/null || true
}

check_lines() {
  if cmp -s "$EXPECTED" "$2" && [ "$(cat "$2.state")" = running ]; then pass "$1 prints its three lines and keeps running"
  else fail "$1 output or exit"; od -c "$2" | head -5; fi
}

echo "== Linux player"
run_for 2 "$W/linux-silent.txt" env -u PULSE_SERVER ALSA_CONFIG_PATH=/dev/null "$B/frontend/xmring"
check_lines "Linux player without a sound device" "$W/linux-silent.txt"
"$B/frontend/xmring_bad_image" > "$W/bad.txt" && rc=0 || rc=$?
if [ "$(cat "$W/bad.txt")" = "Error loading song" ] && [ $rc -eq 0 ]; then pass "Linux bad image"; else fail "Linux bad image (rc $rc)"; fi

# Records a player for a few seconds and compares the recording with the
# render. A real-time sound stack on a busy machine can miss a deadline and
# play a run of silence; compare_capture.py skips and reports such dropouts.
# A recording that still differs is retried up to three times (a stall longer
# than it takes for a dropout, say), while a player that sends wrong sound
# fails every attempt.
record_and_compare() {
  local name=$1 seconds=$2; shift 2
  local attempt report
  for attempt in 1 2 3; do
    start_capture "$W/$name.raw"
    run_for "$seconds" "$W/$name.txt" "$@"
    stop_capture
    check_lines "$name player (attempt $attempt)" "$W/$name.txt"
    if report=$(python3 tools/e2e/compare_capture.py "$W/$name.raw" "$W/render.raw" 3); then
      echo "$report"
      local seen
      seen=$(sed -n 's/^dropouts: //p' <<<"$report")
      dropouts=$((dropouts + ${seen:-0}))
      pass "$name recording equals the render (attempt $attempt, ${seen:-0} dropout(s) skipped)"
      return
    fi
    echo "$report"
  done
  fail "$name recording differs from the render in three attempts"
}

start_card
record_and_compare Linux 6 "$B/frontend/xmring"

echo "== Linux file player"
if tools/e2e/file_player.sh "$B" "$W/sink.fifo" "$W"; then :; else fail "file player (see above)"; fi

# A sound server at 48000 Hz: the file player learns the rate and plays at
# it, so the recording is xmrender --rate 48000 to the byte.
echo "== Linux file player at the sound server's rate (48000 Hz)"
kill "$PA_PID" 2>/dev/null || true; wait "$PA_PID" 2>/dev/null || true
start_card 48000
"$B/tools/xmrender" "$W/short.xm" --rate 48000 --raw -o "$W/render-48k.raw"
frames_48k=$(( $(stat -c %s "$W/render-48k.raw") / 4 ))
head -c $((48000 * 4)) /dev/zero >> "$W/render-48k.raw"
cat "$W/sink.fifo" > "$W/capture-48k.raw" & CAT_PID=$!
timeout $(( frames_48k / 48000 + 10 )) "$B/frontend/xmring" "$W/short.xm" > "$W/file-48k.txt" 2>&1 && rc=0 || rc=$?
stop_capture
if [ $rc -eq 0 ] && python3 tools/e2e/compare_capture.py "$W/capture-48k.raw" "$W/render-48k.raw" \
     "$(python3 -c "print(($frames_48k - 4800) / 48000)")" 48000; then
  pass "played at 48000 Hz, the recording equals xmrender --rate 48000"
else
  fail "the file player at a 48000 Hz server (exit $rc)"; cat "$W/file-48k.txt"
fi
kill "$PA_PID" 2>/dev/null || true; wait "$PA_PID" 2>/dev/null || true
start_card

echo "== Windows player under Wine"
if ! command -v wine >/dev/null || ! command -v x86_64-w64-mingw32-g++ >/dev/null; then
  fail "wine or MinGW-w64 missing (tools/install-deps.sh tests installs them)"
else
  cmake --preset mingw >/dev/null
  cmake --build --preset mingw --target xmring xmring_bad_image xmrender
  MB=build/mingw
  # The player that carries its song is sized for demos and intros.
  size=$(stat -c %s "$MB/frontend/xmring.exe")
  if [ "$size" -le "$WINDOWS_PLAYER_BUDGET" ]; then pass "xmring.exe is $size bytes (budget $WINDOWS_PLAYER_BUDGET)"
  else fail "xmring.exe is $size bytes, above the budget of $WINDOWS_PLAYER_BUDGET"; fi
  export WINEPREFIX="$W/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  mkdir -p "$W/winehome"
  (unset DISPLAY; HOME="$W/winehome" wineboot -i >/dev/null 2>&1; HOME="$W/winehome" wineserver -w) || true
  HOME="$W/winehome" wineserver -p
  export HOME="$W/winehome"
  unset DISPLAY || true

  HOME="$W/winehome" wine "$MB/frontend/xmring_bad_image.exe" > "$W/wbad.txt" 2>/dev/null && rc=0 || rc=$?
  if cmp -s <(printf 'Error loading song\n') "$W/wbad.txt" && [ $rc -eq 0 ]; then pass "Windows bad image"
  else fail "Windows bad image (rc $rc)"; od -c "$W/wbad.txt" | head -3; fi

  record_and_compare Windows 8 wine "$MB/frontend/xmring.exe"

  # The Windows render is the Linux render, byte for byte: the built-in song,
  # the test fixtures and a few modules of the corpus when it is there.
  songs=("" tests/fixtures/fuzz/*.xm)
  corpus=${XMRING_CORPUS_DIR:-../shared/corpus}
  for f in "$corpus"/heroes-sound-tracks__heroes02.xm "$corpus"/rafkill-data__song3.xm "$corpus"/vor__mph.xm; do
    [ -f "$f" ] && songs+=("$f")
  done
  for song in "${songs[@]}"; do
    name=$(basename "${song:-built-in}")
    "$B/tools/xmrender" $song --raw --seconds 20 -o "$W/linux-render.raw" 2>/dev/null
    wine "$MB/tools/xmrender.exe" $song --raw --seconds 20 -o "$W/windows-render.raw" 2>/dev/null
    if cmp -s "$W/linux-render.raw" "$W/windows-render.raw" && [ -s "$W/linux-render.raw" ]; then
      pass "xmrender.exe renders $name as the Linux build does"
    else
      fail "xmrender.exe renders $name differently from the Linux build"
    fi
    # Other rates are worked out alike on both.
    "$B/tools/xmrender" $song --raw --seconds 10 --rate 48000 -o "$W/linux-render.raw" 2>/dev/null
    wine "$MB/tools/xmrender.exe" $song --raw --seconds 10 --rate 48000 -o "$W/windows-render.raw" 2>/dev/null
    if cmp -s "$W/linux-render.raw" "$W/windows-render.raw" && [ -s "$W/linux-render.raw" ]; then
      pass "xmrender.exe renders $name at 48000 Hz as the Linux build does"
    else
      fail "xmrender.exe renders $name at 48000 Hz differently from the Linux build"
    fi
  done

  kill "$PA_PID" 2>/dev/null || true; wait "$PA_PID" 2>/dev/null || true; PA_PID=""
  run_for 5 "$W/windows-silent.txt" env -u PULSE_SERVER wine "$MB/frontend/xmring.exe"
  check_lines "Windows player without a sound device" "$W/windows-silent.txt"
fi

# The sound server ends in mid-play and comes back (the Windows player too,
# when it was built above).
kill "$PA_PID" 2>/dev/null || true; wait "$PA_PID" 2>/dev/null || true; PA_PID=""
if tools/e2e/device_loss.sh "$B" ${MB:+"$MB"} "$W"; then :; else fail "a lost sound device (see above)"; fi

if [ $failures -ne 0 ]; then echo "$failures end-to-end check(s) failed"; exit 1; fi
echo "all end-to-end checks passed ($dropouts dropout(s) of the sound server skipped)"
