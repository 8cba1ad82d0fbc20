#!/bin/bash
# End-to-end tests of `xmring FILE.xm`, as a person uses it, through the
# recording sound card that tools/e2e/run.sh has started (PULSE_SERVER set):
#  - played to the end without a terminal, it prints its header, ends by
#    itself when the last order has been heard, exit 0, and the recording
#    equals `xmrender FILE` (one pass) of the same file;
#  - in tmux, the status line moves (time and row advance), q quits at once,
#    the shell prompt is back and the terminal is as it was;
#  - in tmux, the keys act: space pauses (the time holds while the clock
#    runs) and resumes, Right goes 5 s on, PgDn to the next order, 1 mutes
#    channel 1, + raises the gain, h lists the keys.
# Usage: tools/e2e/file_player.sh BUILD_DIR SINK_FIFO WORK_DIR
# Prints "ok: ..." / "FAIL: ..." lines; exits 1 on any failure.
set -uo pipefail
B=$1 FIFO=$2 W=$3
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

# A short module: the built-in song cut to its first order.
SONG="$W/short.xm"
python3 - "$ROOT/stream/embedded_song.xm" "$SONG" <<'EOF'
import sys
image = bytearray(open(sys.argv[1], "rb").read())
image[64:66] = (1).to_bytes(2, "little")   # song length: one order
image[66:68] = (0).to_bytes(2, "little")   # restart at it
open(sys.argv[2], "wb").write(image)
EOF
"$B/tools/xmrender" "$SONG" --raw -o "$W/short-render.raw"
pass_frames=$(( $(stat -c %s "$W/short-render.raw") / 4 ))
# Played once, the song ends in silence: nothing of its loop may follow.
head -c $((44100 * 4)) /dev/zero >> "$W/short-render.raw"
pass_seconds=$(( pass_frames / 44100 + 1 ))

echo "== file player to the end ($pass_frames frames)"
cat "$FIFO" > "$W/short-capture.raw" &
cat_pid=$!
start=$(date +%s.%N)
timeout $((pass_seconds + 10)) "$B/frontend/xmring" "$SONG" > "$W/file-player.txt" 2>&1
rc=$?
end=$(date +%s.%N)
sleep 0.5
kill "$cat_pid" 2>/dev/null; wait "$cat_pid" 2>/dev/null
took=$(python3 -c "print(f'{$end - $start:.2f}')")
if [ $rc -eq 0 ] && head -1 "$W/file-player.txt" | grep -q "^File: *$SONG\$"; then
  pass "file player printed its header and ended by itself (exit 0) after $took s"
else
  fail "file player exit $rc after $took s"; cat "$W/file-player.txt"
fi
if python3 -c "import sys; sys.exit(0 if $took < $pass_seconds + 3 else 1)"; then
  pass "it ended within 3 s of the pass's end"
else
  fail "it took $took s for a pass of $pass_seconds s"
fi
min_seconds=$(python3 -c "print(($pass_frames - 4410) / 44100)")
if python3 "$ROOT/tools/e2e/compare_capture.py" "$W/short-capture.raw" "$W/short-render.raw" "$min_seconds"; then
  pass "the recording of the file player equals xmrender's one-pass render, then silence"
else
  fail "the recording of the file player differs from the render"
fi

echo "== file player in tmux"
if ! command -v tmux >/dev/null; then
  fail "tmux missing (tools/install-deps.sh tests installs it)"
else
  S=xmring-e2e-$$
  tmux -L "$S" kill-server 2>/dev/null
  tmux -L "$S" -f /dev/null new-session -d -s play -x 120 -y 20 "env PS1='ready\$ ' bash --norc --noprofile"
  screen() { tmux -L "$S" capture-pane -p -t play; }
  status() { screen | grep -a 'Order' | tail -1; }
  sleep 0.5
  tmux -L "$S" send-keys -t play "$B/frontend/xmring --loop '$(cd "$ROOT/stream" && pwd)/embedded_song.xm'" Enter
  sleep 2
  first=$(status)
  sleep 1.5
  second=$(status)
  echo "  $first"
  echo "  $second"
  time_of() { echo "$1" | grep -o '[0-9][0-9]:[0-9][0-9]\.[0-9][0-9] /' | head -1; }
  row_of() { echo "$1" | sed -n 's/.*Row *\([0-9]*\)\/.*/\1/p'; }
  if [ -n "$first" ] && [ -n "$second" ] && [ "$(time_of "$first")" != "$(time_of "$second")" ] &&
     [ "$(row_of "$first")" != "$(row_of "$second")" ] && echo "$second" | grep -q '\[#'; then
    pass "the status line moves: time and row advance, the bar fills"
  else
    fail "the status line does not move"; screen
  fi
  tmux -L "$S" send-keys -t play q
  sleep 0.7
  if screen | grep -v '^$' | tail -n 1 | grep -q '^ready\$ *$'; then pass "q quits and the shell prompt is back"
  else fail "no prompt after q"; screen; fi
  tmux -L "$S" send-keys -t play "stty -a | grep -o -- ' -*icanon' ; echo done" Enter
  sleep 0.5
  if screen | grep -q '^ icanon$'; then pass "the terminal is restored (icanon, echo)"
  else fail "the terminal was left in key mode"; screen; fi
  # Ctrl+C quits as well and restores the terminal too.
  tmux -L "$S" send-keys -t play "clear; $B/frontend/xmring --loop '$ROOT/stream/embedded_song.xm'" Enter
  sleep 1.5
  tmux -L "$S" send-keys -t play C-c
  sleep 0.7
  tmux -L "$S" send-keys -t play "echo exit=\$?; stty -a | grep -o -- ' -*icanon'" Enter
  sleep 0.5
  if screen | grep -q '^exit=0$' && screen | grep -q '^ icanon$'; then
    pass "Ctrl+C quits with exit 0 and the terminal restored"
  else
    fail "Ctrl+C"; screen
  fi
  # Ctrl+Z hands the terminal back as it was; fg takes it again, and q
  # still quits without Enter.
  tmux -L "$S" send-keys -t play "clear; $B/frontend/xmring --loop '$ROOT/stream/embedded_song.xm'" Enter
  sleep 1.5
  tmux -L "$S" send-keys -t play C-z
  sleep 0.7
  tmux -L "$S" send-keys -t play "stty -a | grep -o -- ' -*icanon'; fg" Enter
  sleep 1.5
  tmux -L "$S" send-keys -t play q
  sleep 0.7
  if screen | grep -q '^ icanon$' && screen | grep -v '^$' | tail -n 1 | grep -q '^ready\$ *$'; then
    pass "Ctrl+Z restores the terminal, fg takes it again and q quits"
  else
    fail "Ctrl+Z and fg"; screen
  fi
  # The keys, on the sound card's clock.
  tmux -L "$S" send-keys -t play "clear; $B/frontend/xmring --loop '$ROOT/stream/embedded_song.xm'" Enter
  sleep 2
  ms_of() { echo "$1" | sed -n 's/.* \([0-9][0-9]\):\([0-9][0-9]\)\.\([0-9][0-9]\) \/.*/\1 \2 \3/p' |
            awk '{ print ($1 * 60 + $2) * 1000 + $3 * 10 }'; }
  order_of() { echo "$1" | sed -n 's/^Order *\([0-9]*\)\/.*/\1/p'; }
  tmux -L "$S" send-keys -t play Space
  sleep 0.5
  paused=$(status)
  sleep 1
  if echo "$paused" | grep -q '  paused' && [ "$(status)" = "$paused" ]; then
    pass "space pauses: the status line says so and holds still for a second"
  else
    fail "space does not pause"; echo "  $paused"; echo "  $(status)"
  fi
  before=$(ms_of "$paused")
  tmux -L "$S" send-keys -t play Right
  sleep 0.5
  jumped=$(( $(ms_of "$(status)") - before ))
  if [ "$jumped" -ge 4950 ] && [ "$jumped" -le 5050 ]; then pass "Right goes 5 s on (${jumped} ms)"
  else fail "Right moved ${jumped} ms"; fi
  order=$(order_of "$(status)")
  tmux -L "$S" send-keys -t play NPage
  sleep 0.5
  next=$(( order == 7 ? 2 : order + 1 ))
  if [ "$(order_of "$(status)")" = "$next" ]; then pass "PgDn goes to the next order ($order to $next)"
  else fail "PgDn from order $order"; status; fi
  tmux -L "$S" send-keys -t play 1 +
  sleep 0.5
  if status | grep -q 'paused  mute 1  gain +1 dB'; then pass "1 mutes channel 1 and + raises the gain, both shown"
  else fail "1 and +"; status; fi
  tmux -L "$S" send-keys -t play h
  sleep 0.5
  if screen | grep -q '^Keys: space pause'; then pass "h lists the keys"; else fail "h"; screen; fi
  held=$(status)
  tmux -L "$S" send-keys -t play Space
  sleep 1.5
  if ! status | grep -q paused && [ "$(ms_of "$(status)")" -gt "$(ms_of "$held")" ]; then
    pass "space resumes: the time moves on"
  else
    fail "space does not resume"; status
  fi
  tmux -L "$S" send-keys -t play q
  sleep 0.7
  tmux -L "$S" send-keys -t play "stty -a | grep -o -- ' -*icanon'" Enter
  sleep 0.5
  if screen | grep -q '^ icanon$'; then pass "q after the keys leaves the terminal restored"
  else fail "the terminal after the keys"; screen; fi
  tmux -L "$S" kill-server 2>/dev/null
fi

[ $failures -eq 0 ]
