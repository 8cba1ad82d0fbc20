#!/bin/bash
# End-to-end tests of a sound server that ends in mid-play and starts again on
# the same socket (a PipeWire update, a headset that comes and goes), with the
# recording sound card of sound_card.sh:
#  - the file player, the built-in player on Linux, a program that embeds the
#    engine through song_play (examples/song_play.c) and (given a MinGW build
#    directory) the Windows player under Wine each say on standard error that
#    the device is lost, keep running, use next to no CPU while it is away,
#    and when it is back go on by themselves: the recording before the loss is
#    the render from its start, the one after it goes on from within a block
#    of where the first stopped (Wine's 0.1 s buffer under Wine), sound back
#    within 1.5 s, then equals the render exactly (dropouts of the sound
#    server skipped in both);
#  - on a terminal the file player says so in its status line, and q quits;
#  - with --exit-on-device-loss the file player ends at once, exit 1.
# Usage: tools/e2e/device_loss.sh LINUX_BUILD_DIR [MINGW_BUILD_DIR] WORK_DIR
# (Wine's prefix and server as run.sh sets them up.) Prints "ok: ..." /
# "FAIL: ..." lines; exits 1 on any failure.
set -uo pipefail
B=$1
if [ $# -ge 3 ]; then MB=$2; W=$3/loss; else MB=""; W=$2/loss; fi
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
cd "$ROOT"
mkdir -p "$W"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
# While the device is away the player may use this much of a core, in
# hundredths of a percent. Under Wine each attempt to open the device costs
# the process about 6 ms of Wine's own work (the idle player alone takes
# 0.2 %), so the Windows player is held to 1 % there.
CPU_LIMIT=50
WINE_CPU_LIMIT=100
RECONNECT_LIMIT=1.5
# Sound resumes within a block of where it stopped. Wine's device counts
# what it handed to the sound server, and what the server held when it ended
# is lost unheard; the player subtracts an estimate of that taken at start.
# What Wine holds runs from its whole buffer (0.1 s, 4,410 frames) down to
# nothing when a busy machine starves the stream, so the Windows player is
# held to that buffer there (seen: up to 1,740 frames skipped while the
# machine did other work; with every core busy, 2,570 skipped to 2,880
# repeated). A resume from elsewhere in the ring or the song is still far
# beyond it. A machine that busy can also hold Wine's sound still for over
# a second while the server runs: the player then opens its device again
# and goes on from the frame last heard, which compare_resume.py accepts
# within the same limit.
SEAM_LIMIT=884
WINE_SEAM_LIMIT=4410
PA_PID=""
# shellcheck source=tools/e2e/sound_card.sh
. tools/e2e/sound_card.sh
stop_card() { [ -n "$PA_PID" ] && { kill "$PA_PID" 2>/dev/null; wait "$PA_PID" 2>/dev/null; }; PA_PID=""; }
trap stop_card EXIT

SONG=$ROOT/stream/embedded_song.xm
"$B/tools/xmrender" --raw --seconds 40 -o "$W/built-in.raw"
"$B/tools/xmrender" "$SONG" --raw --seconds 40 -o "$W/file.raw"
"$B/tools/xmrender" "$SONG" --effects reduced --raw --seconds 40 -o "$W/song-interface.raw"
# The example as a game would build it, against the library of the build.
cc -O2 -Iinclude examples/song_play.c "$B/libxmring.a" -lasound -lpthread -lstdc++ -lm -o "$W/song_play"

# CPU time of a process in ms, its threads that have ended included (Wine
# starts and ends threads with each attempt to open the device).
TICK_MS=$((1000 / $(getconf CLK_TCK)))
cpu_ms() { awk -v t="$TICK_MS" '{ print ($14 + $15) * t }' "/proc/$1/stat"; }

# lose_and_return NAME RENDER CPU_LIMIT SEAM_LIMIT PROGRAM_NAME COMMAND...
lose_and_return() {
  local name=$1 render=$2 cpu_limit=$3 seam_limit=$4 says=$5
  shift 5
  echo "== $name: the sound server ends and comes back"
  start_card
  # Recorded with the time each piece arrives, which places the frame the
  # card was playing when its server ended.
  python3 tools/latency/record_sink.py "$W/sink.fifo" "$W/$name-before.raw" "$W/$name.arrivals" &
  local cat_pid=$!
  while [ ! -e "$W/$name.arrivals.ready" ]; do sleep 0.05; done
  "$@" > "$W/$name.out" 2> "$W/$name.err" &
  local pid=$!
  # A few seconds of sound, once the player is heard (Wine takes a second or
  # two to start, far longer on a busy machine).
  for _ in $(seq 300); do [ -e "$W/$name.arrivals.sound" ] && break; sleep 0.1; done
  [ -e "$W/$name.arrivals.sound" ] || fail "$name was not heard within 30 s"
  sleep 2.5
  # record_sink.py writes its recording when the server ends. The server is
  # killed outright, as a crashed one ends: asked to end, it may still play
  # a chunk while it shuts down, after the moment stamped here.
  local ended
  ended=$(python3 -c 'import os, signal, sys, time
t = time.clock_gettime_ns(time.CLOCK_MONOTONIC_RAW)
os.kill(int(sys.argv[1]), signal.SIGKILL)
print(t)' "$PA_PID")
  stop_card
  wait "$cat_pid" 2>/dev/null
  grep -q . "$W/$name.arrivals" || fail "$name's first recording is empty"
  # The loss is noticed within a second or so; then the player only waits.
  sleep 1.5
  grep -qx "$says: sound device lost, retrying" "$W/$name.err" &&
    pass "$name says the device is lost" || fail "$name said nothing of the loss: $(cat "$W/$name.err")"
  # Over six seconds, so that the clock ticks the kernel counts in (10 ms)
  # resolve the limit (30 ms).
  local c0 c1 t0 t1
  c0=$(cpu_ms "$pid"); t0=$(date +%s%N)
  sleep 6
  c1=$(cpu_ms "$pid"); t1=$(date +%s%N)
  local cpu=$(( (c1 - c0) * 1000000 * 10000 / (t1 - t0) ))
  if [ "$cpu" -le "$cpu_limit" ]; then pass "$name uses $(printf '%d.%02d' $((cpu / 100)) $((cpu % 100)))% of a core while the device is lost"
  else fail "$name uses $(printf '%d.%02d' $((cpu / 100)) $((cpu % 100)))% of a core while the device is lost"; fi
  kill -0 "$pid" 2>/dev/null && pass "$name keeps running without a device" || fail "$name ended when the device was lost"
  start_card
  cat "$W/sink.fifo" > "$W/$name-after.raw" &
  cat_pid=$!
  sleep 5
  if kill -0 "$pid" 2>/dev/null; then kill -TERM "$pid"; else fail "$name ended after the device came back"; fi
  wait "$pid" 2>/dev/null
  sleep 0.5
  kill "$cat_pid" 2>/dev/null; wait "$cat_pid" 2>/dev/null
  stop_card
  grep -qx "$says: sound device back" "$W/$name.err" &&
    pass "$name says the device is back" || fail "$name did not say the device is back: $(cat "$W/$name.err")"
  local report back
  if report=$(python3 tools/e2e/compare_resume.py "$W/$name-before.raw" "$W/$name-after.raw" "$render" "$seam_limit" 2 "$W/$name.arrivals" "$ended"); then
    echo "$report"
    back=$(sed -n 's/.*sound back \([0-9.]*\) s after.*/\1/p' <<<"$report")
    if python3 -c "import sys; sys.exit(not float('$back') <= $RECONNECT_LIMIT)"; then
      pass "$name resumes where the sound stopped, $back s after the server is back"
    else
      fail "$name took $back s to come back (at most $RECONNECT_LIMIT)"
    fi
  else
    echo "$report"
    fail "$name does not resume where the sound stopped"
  fi
}

lose_and_return "file player" "$W/file.raw" $CPU_LIMIT $SEAM_LIMIT xmring "$B/frontend/xmring" --loop "$SONG"
lose_and_return "built-in player" "$W/built-in.raw" $CPU_LIMIT $SEAM_LIMIT xmring "$B/frontend/xmring"
lose_and_return "song_play program" "$W/song-interface.raw" $CPU_LIMIT $SEAM_LIMIT song_play "$W/song_play" "$SONG"
if [ -n "$MB" ]; then
  # wine becomes the Windows process (exec), so its pid is the player's.
  lose_and_return "Windows player" "$W/built-in.raw" $WINE_CPU_LIMIT $WINE_SEAM_LIMIT xmring wine "$MB/frontend/xmring.exe"
fi

echo "== file player on a terminal"
start_card
session=xmring-loss-$$
tmux new-session -d -s "$session" -x 120 -y 10 "env PULSE_SERVER=$PULSE_SERVER $B/frontend/xmring --loop $SONG"
sleep 2
stop_card
sleep 2
screen=$(tmux capture-pane -p -t "$session")
grep -q "sound device lost, retrying" <<<"$screen" &&
  pass "the status line says the device is lost" || fail "the status line during the loss: $screen"
start_card
sleep 2.5
screen=$(tmux capture-pane -p -t "$session")
if grep -q "Order" <<<"$screen" && ! grep -q "sound device lost" <<<"$screen"; then
  pass "the status line shows the position again once the device is back"
else
  fail "the status line after the return: $screen"
fi
tmux send-keys -t "$session" q
sleep 0.5
tmux has-session -t "$session" 2>/dev/null && { fail "q did not quit after the loss"; tmux kill-session -t "$session"; } || pass "q quits"

echo "== --exit-on-device-loss"
"$B/frontend/xmring" --exit-on-device-loss --loop "$SONG" > /dev/null 2> "$W/exit.err" &
pid=$!
sleep 2
stop_card
start=$(date +%s%N)
for _ in $(seq 40); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
wait "$pid"; rc=$?
took=$(( ($(date +%s%N) - start) / 1000000 ))
if [ $rc -eq 1 ] && grep -qx "xmring: sound device lost" "$W/exit.err"; then
  pass "--exit-on-device-loss ends with exit 1, $took ms after the server ended"
else
  fail "--exit-on-device-loss: exit $rc after $took ms, said: $(cat "$W/exit.err")"
fi

[ $failures -eq 0 ]
