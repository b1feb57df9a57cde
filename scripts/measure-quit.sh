#!/usr/bin/env bash
# How long quitting takes: `orvane daemon` and the tray application play through a private
# PulseAudio server (a null sink) on a private session bus (the tray on a private X server),
# are put in each state and stopped each way; the time from the stop to the process's exit is
# printed per face, way and state as JSON, with the level of the last 10 ms the sink's monitor
# heard before it fell silent (below -80 dBFS) after each playing quit: a click shows as the
# music's own level, a fade as -60 dBFS or less.
#
#   scripts/measure-quit.sh [BUILD] [RUNS] [FACES]   (defaults: build 3 "daemon tray")
#
# States: playing, muted (volume 0), paused. Ways: SIGTERM and MPRIS Quit, and for the tray
# the popover's Quit (Ctrl+Q typed into it with xdotool). Uses the small model exported into
# BUILD/models; needs pulseaudio, dbus-daemon, Xvfb and xdotool.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=${2:-3}
faces=${3:-daemon tray}
orvane="$build/orvane"
work=$(mktemp -d "${TMPDIR:-/tmp}/orvane-quit-XXXXXX")
pulse_pid="" bus_pid="" xvfb_pid=""
cleanup() {
  [ -n "$pulse_pid" ] && kill "$pulse_pid" 2>/dev/null || true
  [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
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
export ORVANE_MODEL_HUB="http://127.0.0.1:9" ORVANE_SKIP_WHATS_NEW=1 DISPLAY=

pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --system=false --realtime=false \
  --high-priority=false --disable-shm=true \
  -L "module-native-protocol-unix auth-anonymous=1 socket=$work/pulse.socket" \
  -L "module-null-sink sink_name=quit format=float32le rate=48000 channels=2" >"$work/pulse.log" 2>&1 &
pulse_pid=$!
dbus-daemon --session --nofork --address="unix:path=$work/bus" --print-pid >"$work/bus.pid" 2>/dev/null &
bus_pid=$!
for _ in $(seq 100); do [ -S "$work/pulse.socket" ] && [ -S "$work/bus" ] && break; sleep 0.1; done
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/bus" DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/bus"
display=""
if [[ $faces == *tray* ]]; then
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  display=":$(head -n 1 "$work/display")"
fi

mpris() {  # root method: Quit, Raise
  dbus-send --session --print-reply --reply-timeout=20000 --dest=org.mpris.MediaPlayer2.orvane \
    /org/mpris/MediaPlayer2 "org.mpris.MediaPlayer2.$1" >/dev/null
}

now() { date +%s.%N; }

# dBFS of the loudest sample in the last 10 ms before a raw float32 stereo recording falls
# below -80 dBFS for good.
tail_level() {  # file
  python3 - "$1" <<'PY'
import math, struct, sys
data = open(sys.argv[1], "rb").read()
samples = struct.unpack("<%df" % (len(data) // 4), data[: len(data) // 4 * 4])
end = len(samples)
while end > 0 and abs(samples[end - 1]) < 1e-4:
    end -= 1
window = samples[max(0, end - 960):end]
peak = max((abs(v) for v in window), default=0.0)
print("%.1f" % (20 * math.log10(peak) if peak > 0 else -120.0))
PY
}

quit_seconds() {  # face way state
  local face=$1 way=$2
  shift 2
  local err="$work/daemon.err"
  if [ "$face" = tray ]; then
    DISPLAY="$display" QT_QPA_PLATFORM=xcb "$orvane" >"$work/daemon.out" 2>"$err" &
  else
    "$orvane" daemon --station ambient >"$work/daemon.out" 2>"$err" &
  fi
  local pid=$!
  # Ready once the player says it plays.
  for _ in $(seq 600); do
    dbus-send --session --print-reply --reply-timeout=5000 --dest=org.mpris.MediaPlayer2.orvane /org/mpris/MediaPlayer2 \
      org.freedesktop.DBus.Properties.Get string:org.mpris.MediaPlayer2.Player string:PlaybackStatus 2>/dev/null |
      grep -q '"Playing"' && break
    sleep 0.1
  done
  case "$1" in
    muted) "$orvane" ctl volume 0 >/dev/null ;;
    paused) "$orvane" ctl pause >/dev/null ;;
  esac
  parec --device=quit.monitor --format=float32le --rate=48000 --channels=2 --latency-msec=20 >"$work/monitor.raw" &
  local recorder=$!
  sleep 2
  local window=""
  if [ "$way" = popover ]; then
    mpris Raise
    for _ in $(seq 100); do
      window=$(DISPLAY="$display" xdotool search --onlyvisible --pid "$pid" --name Orvane 2>/dev/null | head -n 1) || true
      [ -n "$window" ] && break
      sleep 0.1
    done
    DISPLAY="$display" xdotool windowfocus --sync "$window"
  fi
  local start end
  start=$(now)
  case "$way" in
    sigterm) kill -TERM "$pid" ;;
    mpris) mpris Quit ;;
    popover) DISPLAY="$display" xdotool key --clearmodifiers ctrl+q ;;
  esac
  wait "$pid" || true
  end=$(now)
  sleep 0.3
  kill "$recorder" 2>/dev/null || true
  wait "$recorder" 2>/dev/null || true
  [ "$1" = playing ] && tail_level "$work/monitor.raw" >>"$work/tails"
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}

printf '{'
first=1
for face in $faces; do
  ways="sigterm mpris"
  [ "$face" = tray ] && ways="sigterm mpris popover"
  for way in $ways; do
    for state in playing muted paused; do
      times=()
      for _ in $(seq "$runs"); do times+=("$(quit_seconds "$face" "$way" "$state")"); done
      list=$(printf '%s,' "${times[@]}")
      [ $first = 1 ] || printf ','
      first=0
      printf '"%s_%s_%s_quit_s":[%s]' "$face" "$way" "$state" "${list%,}"
    done
  done
done
tails=$(paste -sd, "$work/tails")
printf ',"playing_last_10ms_dbfs":[%s]}\n' "$tails"
