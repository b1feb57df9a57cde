#!/usr/bin/env bash
# Runs the whole application from start to quit, as a user would, and fails on any sanitizer
# report: the tray application and the daemon, each on its own X server (Xvfb), private
# session bus and private PulseAudio server (a null sink), with a local model hub and a
# local update feed on 127.0.0.1.
#
#   scripts/whole-app-run.sh BUILD FEED_PORT [MODELS]
#
# MODELS: the exported models (default build/models of the checkout, which scripts/build.sh
# makes).
# BUILD is a build whose update feed is https://127.0.0.1:FEED_PORT/appcast.xml (with any
# real-looking signing key); scripts/sanitize.sh app makes one with each sanitizer and sets
# ASAN_OPTIONS / TSAN_OPTIONS with log_path, so every report is a file in $ORVANE_REPORTS.
#
# Runs:
#   downloading  the tray starts with the base model selected and not installed: the hub
#                sends half of it and then nothing; the first automatic update check goes
#                to a feed server that takes the connection and never answers; the popover's
#                Quit (Ctrl+Q typed into it) ends the run with the download cancelled half-way
#                and the check in flight.
#   playing      the tray plays the small model, switches station, and quits through MPRIS.
#   daemon       `orvane daemon` plays, switches station and stops on SIGTERM.
# Each must exit 0, with no sanitizer report and nothing left running.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
feed_port=$2
orvane="$build/orvane"
models=$(cd "${3:-$root/build/models}" && pwd)
[ -f "$models/mrt2_small/mrt2_small.mlxfn" ] || { echo "whole-app: no exported models in $models (run scripts/build.sh)" >&2; exit 1; }
reports=${ORVANE_REPORTS:?set ORVANE_REPORTS to the folder the sanitizers log into}
mkdir -p "$reports"
work=$(mktemp -d "${TMPDIR:-/tmp}/orvane-whole-app-XXXXXX")
helpers=()
cleanup() {
  local pid
  for pid in "${helpers[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${helpers[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
log() { echo "whole-app: $*" >&2; }
fail() {
  log "FAILED: $*"
  exit 1
}

# Waits up to $1 seconds for the command after it to succeed (a hang guard: sanitized
# builds start slowly on a busy machine).
wait_until() {
  local limit=$1
  shift
  local end=$((SECONDS + limit))
  until "$@"; do
    ((SECONDS < end)) || return 1
    sleep 0.2
  done
}

# --- the servers every run shares ------------------------------------------------------------

# The model hub: the small and base models of the build, with no manifest (sizes are checked,
# not checksums). The base model's large file stops after half its bytes, and the hub writes
# "half" to $work/hub-half once it got there; then it sends nothing until the client goes.
cat >"$work/hub.py" <<'PY'
import http.server, os, socket, sys, time
models, marker = sys.argv[1], sys.argv[2]
prefix = "/google/magenta-realtime-2/resolve/mrt2-2.1.0/models/"
class Hub(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args): pass
    def do_GET(self):
        path = self.path.split("?")[0]
        local = os.path.join(models, path[len(prefix):]) if path.startswith(prefix) else ""
        if not local or ".." in path or not os.path.isfile(local):
            self.send_error(404)
            return
        size = os.path.getsize(local)
        self.send_response(200)
        self.send_header("Content-Length", str(size))
        self.end_headers()
        half = size // 2 if local.endswith("mrt2_base.mlxfn") else size
        sent = 0
        with open(local, "rb") as f:
            while sent < half:
                chunk = f.read(min(1 << 20, half - sent))
                try:
                    self.wfile.write(chunk)
                except OSError:
                    return
                sent += len(chunk)
        if half == size:
            return
        self.wfile.flush()
        open(marker, "w").write("half")
        while True:  # nothing more until the client hangs up
            try:
                if self.connection.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT) == b"":
                    return
            except BlockingIOError:
                pass
            except OSError:
                return
            time.sleep(0.2)
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Hub)
print(server.server_address[1], flush=True)
server.serve_forever()
PY

# The update feed: takes every connection and never answers (the check waits in the TLS
# handshake); writes "asked" to $work/feed-asked on the first one.
cat >"$work/feed.py" <<'PY'
import socket, sys, time
port, marker = int(sys.argv[1]), sys.argv[2]
listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", port))
listener.listen(8)
print(port, flush=True)
held = []
while True:
    connection, _ = listener.accept()
    held.append(connection)
    open(marker, "w").write("asked")
PY

mkdir -p "$work/hub-models"
ln -s "$models/mrt2_small" "$work/hub-models/mrt2_small"
ln -s "$models/mrt2_base" "$work/hub-models/mrt2_base"
python3 "$work/hub.py" "$work/hub-models" "$work/hub-half" >"$work/hub.port" 2>"$work/hub.log" &
helpers+=($!)
python3 "$work/feed.py" "$feed_port" "$work/feed-asked" >"$work/feed.port" 2>"$work/feed.log" &
helpers+=($!)
wait_until 20 test -s "$work/hub.port" || fail "the model hub did not start: $(cat "$work/hub.log")"
wait_until 20 test -s "$work/feed.port" || fail "the feed server did not start (port $feed_port taken?): $(cat "$work/feed.log")"
hub="http://127.0.0.1:$(cat "$work/hub.port")"

# --- one run -----------------------------------------------------------------------------------

# Sets up a private home, X server, bus and sound server for run $1; exports their variables.
prepare_run() {
  local name=$1
  run="$work/$name"
  mkdir -p "$run/home" "$run/runtime" "$run/config/Orvane" "$run/data/Orvane/magenta-rt-v3/models"
  chmod 700 "$run/runtime"
  ln -s "$models/mrt2_small" "$run/data/Orvane/magenta-rt-v3/models/mrt2_small"
  export HOME="$run/home" XDG_RUNTIME_DIR="$run/runtime" PULSE_RUNTIME_PATH="$run/runtime"
  export XDG_CONFIG_HOME="$run/config" XDG_DATA_HOME="$run/data" XDG_CACHE_HOME="$run/cache"
  export XDG_STATE_HOME="$run/state" MAGENTA_HOME="$run/data/Orvane"
  export PULSE_SERVER="unix:$run/pulse.socket" PULSE_CLIENTCONFIG=/dev/null ORVANE_AUDIO_SINK=pulse
  export ORVANE_MODEL_HUB="$hub" ORVANE_SKIP_WHATS_NEW=1

  pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --system=false --realtime=false \
    --high-priority=false --disable-shm=true \
    -L "module-native-protocol-unix auth-anonymous=1 socket=$run/pulse.socket" \
    -L "module-null-sink sink_name=whole format=float32le rate=48000 channels=2" >"$run/pulse.log" 2>&1 &
  helpers+=($!)
  dbus-daemon --session --nofork --address="unix:path=$run/bus" >"$run/bus.log" 2>&1 &
  helpers+=($!)
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$run/display" >"$run/xvfb.log" 2>&1 &
  helpers+=($!)
  wait_until 30 test -S "$run/pulse.socket" || fail "$name: PulseAudio did not start"
  wait_until 30 test -S "$run/bus" || fail "$name: dbus-daemon did not start"
  wait_until 30 test -s "$run/display" || fail "$name: Xvfb did not start"
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$run/bus" DBUS_SYSTEM_BUS_ADDRESS="unix:path=$run/bus"
  export DISPLAY=":$(head -n 1 "$run/display")"
}

mpris() {  # method [args…]: a call on the player's root or player interface
  local interface=org.mpris.MediaPlayer2
  [ "$1" = Raise ] || [ "$1" = Quit ] || interface=org.mpris.MediaPlayer2.Player
  dbus-send --session --print-reply --reply-timeout=20000 --dest=org.mpris.MediaPlayer2.orvane \
    /org/mpris/MediaPlayer2 "$interface.$1" "${@:2}" >/dev/null
}

playing() {
  dbus-send --session --print-reply --reply-timeout=5000 --dest=org.mpris.MediaPlayer2.orvane /org/mpris/MediaPlayer2 \
    org.freedesktop.DBus.Properties.Get string:org.mpris.MediaPlayer2.Player string:PlaybackStatus 2>/dev/null |
    grep -q '"Playing"'
}


popover_quit() {
  mpris Raise
  local window=""
  wait_until 120 eval 'window=$(xdotool search --onlyvisible --pid "$pid" --name Orvane 2>/dev/null | head -n 1); [ -n "$window" ]' ||
    fail "$name: the popover did not show"
  xdotool windowfocus --sync "$window"
  quit_at=$(date +%s.%N)
  xdotool key --clearmodifiers ctrl+q
}

# Waits for process $pid to end (up to $1 s) and checks its status and the reports.
finish_run() {
  local limit=$1 status=0
  local end=$((SECONDS + limit))
  while kill -0 "$pid" 2>/dev/null; do
    if ((SECONDS >= end)); then
      kill -ABRT "$pid" 2>/dev/null || true
      fail "$name: still running $limit s after the quit; stderr in $run/err.txt"
    fi
    sleep 0.2
  done
  wait "$pid" || status=$?
  ((status == 0)) || fail "$name: exit status $status; $(tail -n 20 "$run/err.txt")"
  log "$name: exit 0, $(awk -v a="$quit_at" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }') s after the quit"
}

start_orvane() {  # args…
  "$orvane" "$@" >"$run/out.txt" 2>"$run/err.txt" &
  pid=$!
}

# Run 1: the tray, downloading the base model, with an update check in flight.
name=downloading
prepare_run "$name"
printf '[General]\nOrvane.selectedModel=mrt2_base\nOrvane.selectedStation=ambient\n' >"$run/config/Orvane/Orvane.conf"
export QT_QPA_PLATFORM=xcb
start_orvane
wait_until 600 test -s "$work/hub-half" || fail "$name: the download did not reach half-way; $(tail -n 5 "$run/err.txt")"
log "$name: the base model's download is half-way"
wait_until 600 test -s "$work/feed-asked" || fail "$name: no update check started; $(tail -n 5 "$run/err.txt")"
log "$name: the update check is in flight"
popover_quit
finish_run 120
[ ! -e "$run/data/Orvane/magenta-rt-v3/models/mrt2_base/mrt2_base.mlxfn" ] || fail "$name: a half model was kept"

# Run 2: the tray playing, a station switch, MPRIS Quit.
name=playing
prepare_run "$name"
printf '[General]\nOrvane.selectedStation=ambient\n' >"$run/config/Orvane/Orvane.conf"
start_orvane
wait_until 600 playing || fail "$name: never played; $(tail -n 5 "$run/err.txt")"
"$orvane" ctl station jazz >/dev/null || fail "$name: the station switch failed"
wait_until 600 eval '"$orvane" ctl status --json 2>/dev/null | grep -q "\"station\": *\"jazz\""' ||
  fail "$name: the station did not switch"
log "$name: playing jazz"
quit_at=$(date +%s.%N)
mpris Quit
finish_run 120

# Run 3: the daemon playing, a station switch, SIGTERM.
name=daemon
prepare_run "$name"
unset QT_QPA_PLATFORM
DISPLAY='' start_orvane daemon --station ambient
wait_until 600 playing || fail "$name: never played; $(tail -n 5 "$run/err.txt")"
"$orvane" ctl station jazz >/dev/null || fail "$name: the station switch failed"
log "$name: switched to jazz"
quit_at=$(date +%s.%N)
kill -TERM "$pid"
finish_run 120

if compgen -G "$reports/*" >/dev/null; then
  log "sanitizer reports: $(ls "$reports")"
  exit 1
fi
log "no sanitizer reports"
