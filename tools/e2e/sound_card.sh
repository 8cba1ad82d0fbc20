# Sourced by the scripts that play through a real-time sound card that
# records what it plays: a private PulseAudio daemon with a pipe sink, its
# HOME and runtime folder inside the work folder W.
#   start_card [RATE]  starts it at RATE frames per second (default 44100,
#                   the server's and the sink's); sets PA_PID and exports
#                   PULSE_SERVER; the sink writes everything it plays to
#                   $W/sink.fifo
start_card() {
  local rate=${1:-44100}
  mkdir -p -m 700 "$W/rt" "$W/home/.config/pulse"
  echo "default-sample-rate = $rate" > "$W/home/.config/pulse/daemon.conf"
  HOME="$W/home" XDG_RUNTIME_DIR="$W/rt" pulseaudio -n --daemonize=no --exit-idle-time=-1 \
    --use-pid-file=no --log-target=file:"$W/pulse.log" \
    -L "module-native-protocol-unix auth-anonymous=1 socket=$W/native" \
    -L "module-pipe-sink sink_name=capture file=$W/sink.fifo use_system_clock_for_timing=yes format=s16le rate=$rate channels=2" \
    </dev/null >/dev/null 2>&1 &
  PA_PID=$!
  export PULSE_SERVER="unix:$W/native"
  for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  while [ ! -p "$W/sink.fifo" ]; do sleep 0.05; done
}
