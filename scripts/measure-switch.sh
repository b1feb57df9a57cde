#!/usr/bin/env bash
# How quickly a station switch is heard at the sound server: `orvane daemon` plays through
# a private PulseAudio server (a null sink) on a private session bus; a 60 ms tone at
# 17 kHz played with paplay just before `orvane ctl station TO` marks the command in a
# recording of the sink's monitor (parec, the recording client of parecord). Prints one
# JSON line per pair (switch_figures.py: when the old station's texture and tails are gone
# and when the new station's first sound is there, in seconds after the marker's end); the
# recordings and their spectrograms (PNG) stay in BUILD/switch-measure/:
#
#   scripts/measure-switch.sh [BUILD] [FROM:TO ...]
#
# Default pairs: warm-analog:acoustic lofi-hiphop:jazz ambient:jazz jazz:classical
# classical:lofi-hiphop. Uses the small model exported into BUILD/models; needs
# pulseaudio, pulseaudio-utils, dbus-daemon, sox and python3-numpy.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
shift || true
pairs=("$@")
[ ${#pairs[@]} -gt 0 ] || pairs=(warm-analog:acoustic lofi-hiphop:jazz ambient:jazz jazz:classical classical:lofi-hiphop)
orvane="$build/orvane"
out="$build/switch-measure"
mkdir -p "$out"
py=/usr/bin/python3
[ -x "$py" ] || py=python3
work=$(mktemp -d "${TMPDIR:-/tmp}/orvane-switch-XXXXXX")
pulse_pid="" bus_pid="" daemon_pid="" recorder_pid=""
cleanup() {
  for pid in "$recorder_pid" "$daemon_pid" "$pulse_pid" "$bus_pid"; do
    [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/home" "$work/runtime" "$work/data/Orvane/magenta-rt-v3/models/mrt2_small"
chmod 700 "$work/runtime"
for file in mrt2_small.mlxfn mrt2_small_state.safetensors; do
  ln -s "$build/models/mrt2_small/$file" "$work/data/Orvane/magenta-rt-v3/models/mrt2_small/$file"
done
export HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" PULSE_RUNTIME_PATH="$work/runtime"
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" MAGENTA_HOME="$work/data/Orvane"
export PULSE_SERVER="unix:$work/pulse.socket" PULSE_CLIENTCONFIG=/dev/null ORVANE_AUDIO_SINK=pulse
export ORVANE_MODEL_HUB="http://127.0.0.1:9" DISPLAY=

pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --system=false --realtime=false \
  --high-priority=false --disable-shm=true \
  -L "module-native-protocol-unix auth-anonymous=1 socket=$work/pulse.socket" \
  -L "module-null-sink sink_name=switch format=float32le rate=48000 channels=2" >"$work/pulse.log" 2>&1 &
pulse_pid=$!
dbus-daemon --session --nofork --address="unix:path=$work/bus" >/dev/null 2>&1 &
bus_pid=$!
for _ in $(seq 100); do [ -S "$work/pulse.socket" ] && [ -S "$work/bus" ] && break; sleep 0.1; done
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/bus" DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/bus"
pactl set-default-sink switch
sox -n -r 48000 -c 2 -b 16 "$work/marker.wav" synth 0.06 sine 17000 vol 0.3

play() {  # from to recording
  local err="$work/daemon.err"
  "$orvane" daemon --station "$1" >"$work/daemon.out" 2>"$err" &
  daemon_pid=$!
  # Ready once a status line shows the station without "loading".
  for _ in $(seq 600); do
    grep -q "underruns" "$err" 2>/dev/null && ! tail -n 1 "$err" | grep -q "loading" && break
    sleep 0.1
  done
  sleep 8  # past the first seconds: the station as it plays on
  parec --device=switch.monitor --format=float32le --rate=48000 --channels=2 --latency-msec=20 >"$3" &
  recorder_pid=$!
  sleep 5
  paplay "$work/marker.wav"
  "$orvane" ctl station "$2" >/dev/null
  sleep 7
  kill "$recorder_pid"; wait "$recorder_pid" 2>/dev/null || true
  recorder_pid=""
  kill -TERM "$daemon_pid"; wait "$daemon_pid" 2>/dev/null || true
  daemon_pid=""
}

for pair in "${pairs[@]}"; do
  from=${pair%%:*} to=${pair##*:}
  play "$from" "$to" "$out/$from-$to.raw"
  sox -t raw -r 48000 -e floating-point -b 32 -c 2 "$out/$from-$to.raw" -n remix 1,2 trim 3 8 \
    spectrogram -x 1200 -y 400 -z 90 -o "$out/$from-$to.png" 2>/dev/null || true
  figures=$("$py" "$root/scripts/switch_figures.py" "$out/$from-$to.raw")
  printf '{"from":"%s","to":"%s",%s\n' "$from" "$to" "${figures#\{}"
done
