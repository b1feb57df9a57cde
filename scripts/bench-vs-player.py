#!/usr/bin/env python3
"""Orvane against a media player playing a file, side by side on one core.

    scripts/bench-vs-player.py [--seconds 60] [--warmup 10] [--core 0] [--station ambient]
                               [--paused-seconds 30] [--orvane build/orvane] [--skip-tray]
                               [--json FILE]

Each player gets a private PulseAudio server with a null sink of its own (so the server's
cost is the player's), a private session bus and a private data folder; every process the
benchmark starts is pinned to the one core (taskset). The media player is
`mpv --no-config --no-video --ao=pulse` playing a WAV render of the same station (made with
`orvane render` first, small model). Figures:

  - first sound: from the player's start to the first non-silent sample at the sink's monitor
  - playing, after the warm-up, for --seconds: the player's and the server's share of the
    core and wake-ups a second (voluntary context switches of all their threads), the
    player's resident memory (steady: median of one sample a second; peak: VmHWM)
  - paused, for --paused-seconds after a 3 s settle: the player's and the server's wake-ups
  - against the running daemon: `orvane ctl status`, `playerctl -p orvane status` and
    `orvane --version` (median of 15 runs)
  - the tray application (Xvfb, no tray host, so the popover is open while it plays):
    resident memory, share of the core and wake-ups (and those of its main thread alone,
    where the popover is drawn); then, in a second run, frames a second
    (from Qt's render-loop log, which costs CPU of its own)
  - the engine's CPU per second of audio against bare FluidSynth on the same notes
    (`orvane bench synth`)

mpv is not a dependency of Orvane: the benchmark installs it (`apt-get install mpv`) when it
is missing and it runs as root, otherwise it asks for it. Prints one line per figure with the
ratio to mpv where there is one, the goal and the figure divided by its goal (at most 1.00 where
it is met), then the machine's load at the start and the end; --json writes the whole result.
"""
import argparse
import array
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TICKS = os.sysconf("SC_CLK_TCK")
SINK = "bench"


def log(message):
    print(message, file=sys.stderr, flush=True)


# ---- /proc figures -------------------------------------------------------------------------

def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime, stime (all threads)


def main_thread(pid):
    """CPU seconds and wake-ups of the process's main thread alone."""
    with open(f"/proc/{pid}/task/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    with open(f"/proc/{pid}/task/{pid}/status") as f:
        woken = next(int(line.split()[1]) for line in f if line.startswith("voluntary_ctxt_switches:"))
    return (int(fields[11]) + int(fields[12])) / TICKS, woken


def wakeups(pid):
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches:"):
                        total += int(line.split()[1])
        except FileNotFoundError:
            pass
    return total


def memory_mb(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) / 1024
    return 0.0


class Window:
    """CPU share and wake-ups of some processes over a stretch of wall time."""

    def __init__(self, pids):
        self.pids = pids
        self.t0 = time.monotonic()
        self.cpu0 = {p: cpu_seconds(p) for p in pids}
        self.wake0 = {p: wakeups(p) for p in pids}

    def result(self, pid):
        wall = time.monotonic() - self.t0
        return {"cpu_percent": 100 * (cpu_seconds(pid) - self.cpu0[pid]) / wall,
                "wakeups_per_second": (wakeups(pid) - self.wake0[pid]) / wall}


def sample_rss(pid, seconds):
    """One resident-size sample a second for `seconds`; returns the samples (MB)."""
    samples = []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        samples.append(memory_mb(pid, "VmRSS"))
        time.sleep(min(1.0, max(0.0, end - time.monotonic())))
    return samples


# ---- the private world ---------------------------------------------------------------------

class World:
    def __init__(self, args):
        self.args = args
        self.dir = tempfile.mkdtemp(prefix="orvane-bench-")
        self.children = []
        self.pin = ["taskset", "-c", str(args.core)]
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "PULSE_SERVER")}
        home = os.path.join(self.dir, "home")
        for sub in ("home", "config", "runtime", "data"):
            os.makedirs(os.path.join(self.dir, sub), mode=0o700)
        self.env.update({"HOME": home, "XDG_CONFIG_HOME": os.path.join(self.dir, "config"),
                         "XDG_RUNTIME_DIR": os.path.join(self.dir, "runtime"),
                         "MAGENTA_HOME": os.path.join(self.dir, "data"), "LC_ALL": "C.UTF-8"})
        self.link_models()
        self.start_bus()

    def link_models(self):
        for model in ("mrt2_small", "mrt2_base"):
            target = os.path.join(self.dir, "data", "magenta-rt-v3", "models", model)
            os.makedirs(target, exist_ok=True)
            for name in (model + ".mlxfn", model + "_state.safetensors"):
                source = os.path.join(ROOT, "build", "models", model, name)
                if not os.path.exists(source):
                    sys.exit(f"bench-vs-player: no {source}; build first (scripts/build.sh)")
                os.symlink(source, os.path.join(target, name))

    def spawn(self, argv, env=None, stdout=subprocess.DEVNULL, stderr=None, pin=True, pass_fds=()):
        log_file = stderr if stderr is not None else open(os.path.join(self.dir, "children.log"), "ab")
        p = subprocess.Popen((self.pin if pin else []) + argv, env=env or self.env, stdout=stdout,
                             stderr=log_file, start_new_session=True, pass_fds=pass_fds)
        self.children.append(p)
        return p

    def start_bus(self):
        out = subprocess.run(["dbus-daemon", "--session", "--print-address=1", "--print-pid=1", "--fork",
                              "--nopidfile"], env=self.env, capture_output=True, text=True, check=True)
        address, pid = out.stdout.split()
        self.bus_pid = int(pid)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address

    def start_pulse(self, name):
        """A private server with a null sink (and a null source for the microphone probe)."""
        folder = os.path.join(self.dir, "pulse-" + name.replace(" ", "-"))
        os.makedirs(os.path.join(folder, "runtime"), mode=0o700)
        sock = os.path.join(folder, "native")
        env = dict(self.env, PULSE_RUNTIME_PATH=os.path.join(folder, "runtime"),
                   PULSE_COOKIE=os.path.join(folder, "cookie"), PULSE_CLIENTCONFIG="/dev/null")
        server = self.spawn(["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                             "--use-pid-file=no", "--system=false", "--realtime=false", "--high-priority=false",
                             "--disable-shm=true", "--log-target=stderr",
                             "-L", f"module-native-protocol-unix auth-anonymous=1 socket={sock}",
                             "-L", f"module-null-sink sink_name={SINK} format=float32le rate=48000 channels=2",
                             "-L", "module-null-source source_name=mic format=float32le rate=48000 channels=2"],
                            env=env, stderr=open(os.path.join(folder, "daemon.log"), "ab"))
        deadline = time.monotonic() + 20
        while not os.path.exists(sock):
            if time.monotonic() > deadline or server.poll() is not None:
                with open(os.path.join(folder, "daemon.log"), errors="replace") as f:
                    sys.exit("bench-vs-player: the private PulseAudio server did not start:\n" + f.read())
            time.sleep(0.05)
        env["PULSE_SERVER"] = "unix:" + sock
        return server, env

    def close(self):
        for p in reversed(self.children):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        try:
            os.kill(self.bus_pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        if self.args.keep:
            log(f"bench-vs-player: the run's folder (logs) stays at {self.dir}")
        else:
            shutil.rmtree(self.dir, ignore_errors=True)


class FirstSound:
    """Reads the sink's monitor and notes when the first non-silent sample arrives."""

    def __init__(self, world, env):
        self.proc = world.spawn(["parec", "-d", SINK + ".monitor", "--raw", "--format=float32le", "--rate=48000",
                                 "--channels=2", "--latency-msec=5"], env=env, stdout=subprocess.PIPE)
        os.set_blocking(self.proc.stdout.fileno(), False)
        # The monitor must be streaming (silence) before the player starts.
        deadline = time.monotonic() + 10
        while not self._read() and time.monotonic() < deadline:
            time.sleep(0.01)

    def _read(self):
        try:
            return self.proc.stdout.read(65536) or b""
        except BlockingIOError:
            return b""

    def wait(self, started, timeout=60):
        deadline = time.monotonic() + timeout
        pending = b""
        try:
            while time.monotonic() < deadline:
                chunk = self._read()
                now = time.monotonic()
                if not chunk:
                    time.sleep(0.002)
                    continue
                pending += chunk
                usable = len(pending) - len(pending) % 4
                samples = array.array("f", pending[:usable])
                pending = pending[usable:]
                if any(abs(s) > 1e-5 for s in samples):
                    return now - started
            return None
        finally:
            self.proc.kill()
            self.proc.wait()


def median_ms(world, argv, env, runs=15):
    times = []
    for i in range(runs + 1):
        t = time.monotonic()
        subprocess.run(world.pin + argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if i > 0:  # the first run fills the page cache
            times.append(1000 * (time.monotonic() - t))
    return statistics.median(times)


def wait_until(predicate, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.1)
    return False


def playing_phase(world, name, start, pause, extra=None):
    """Starts a player on a fresh server; returns the figures of the whole run."""
    args = world.args
    server, env = world.start_pulse(name)
    probe = FirstSound(world, env)
    started = time.monotonic()
    player = start(env)
    first = probe.wait(started)
    if first is None:
        sys.exit(f"bench-vs-player: {name} made no sound within 60 s")
    log(f"{name}: first sound after {first:.3f} s; warming up {args.warmup} s")
    time.sleep(args.warmup)
    window = Window([player.pid, server.pid])
    rss = sample_rss(player.pid, args.seconds)
    result = {"first_sound_seconds": first, "playing": window.result(player.pid),
              "server_playing": window.result(server.pid),
              "rss_steady_mb": statistics.median(rss), "rss_peak_mb": memory_mb(player.pid, "VmHWM")}
    if extra:
        result.update(extra(env, player))
    log(f"{name}: pausing for {args.paused_seconds} s")
    pause(env, player)
    time.sleep(3)
    window = Window([player.pid, server.pid])
    time.sleep(args.paused_seconds)
    result["paused"] = window.result(player.pid)
    result["server_paused"] = window.result(server.pid)
    for p in (player, server):
        p.send_signal(signal.SIGTERM)
        try:
            p.wait(10)
        except subprocess.TimeoutExpired:
            p.kill()
    return result


# ---- the players ---------------------------------------------------------------------------

def ensure_mpv():
    if shutil.which("mpv"):
        return
    if os.geteuid() == 0:
        log("bench-vs-player: installing mpv (apt-get install mpv)")
        subprocess.run(["apt-get", "install", "-y", "--no-install-recommends", "mpv"], check=True,
                       stdout=subprocess.DEVNULL)
    else:
        sys.exit("bench-vs-player: needs mpv: sudo apt-get install mpv")


def render_wav(world):
    args = world.args
    out = os.path.join(world.dir, "station.wav")
    seconds = int(args.warmup + args.seconds + args.paused_seconds + 20)
    log(f"rendering {seconds} s of {args.station} for mpv")
    subprocess.run([args.orvane, "render", "--station", args.station, "--seconds", str(seconds), "--out", out,
                    "--model", "small"], env=world.env, check=True, stdout=subprocess.DEVNULL)
    return out


def mpv_phase(world, wav):
    sock = os.path.join(world.dir, "mpv.sock")

    def start(env):
        return world.spawn(["mpv", "--no-config", "--no-video", "--ao=pulse", "--really-quiet",
                            f"--input-ipc-server={sock}", wav], env=env)

    def pause(env, player):
        wait_until(lambda: os.path.exists(sock), 10)
        with socket.socket(socket.AF_UNIX) as s:
            s.connect(sock)
            s.sendall(b'{"command":["set_property","pause",true]}\n')
            s.recv(4096)

    return playing_phase(world, "mpv", start, pause)


def orvane_phase(world, model, with_commands):
    args = world.args

    def start(env):
        return world.spawn([args.orvane, "daemon", "--station", args.station, "--model", model], env=env,
                           stderr=open(os.path.join(world.dir, f"daemon-{model}.log"), "ab"))

    def ctl(env, *words):
        return subprocess.run([args.orvane, "ctl", *words], env=env, capture_output=True, text=True)

    def pause(env, player):
        ctl(env, "pause")

    def commands(env, player):
        if not with_commands:
            return {}
        wait_until(lambda: ctl(env, "status").returncode == 0, 30)
        return {"ctl_status_ms": median_ms(world, [args.orvane, "ctl", "status"], env),
                "playerctl_status_ms": median_ms(world, ["playerctl", "-p", "orvane", "status"], env),
                "version_ms": median_ms(world, [args.orvane, "--version"], env)}

    return playing_phase(world, f"orvane {model}", start, pause, commands)


def start_xvfb(world, started):
    """An X server on a display number it picks itself (a fixed one may belong to someone
    else's server on a shared machine); returns ":N", or None when it does not come up."""
    read_end, write_end = os.pipe()
    try:
        started.append(world.spawn(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24",
                                    "-nolisten", "tcp"], pin=False, pass_fds=(write_end,)))
        os.close(write_end)
        write_end = None
        with os.fdopen(read_end, "rb") as answer:
            read_end = None
            number = answer.readline().strip()  # written once the server accepts clients
        return f":{int(number)}" if number.isdigit() else None
    finally:
        for fd in (read_end, write_end):
            if fd is not None:
                os.close(fd)


def tray_run(world, name, count_frames):
    """One run of the tray application on Xvfb without a tray host, so the popover opens and
    stays open while it plays. With `count_frames`, Qt logs every frame the render loop makes
    and the run counts them; the log itself costs CPU, so the other figures come from a run
    without it."""
    args = world.args
    server, env = world.start_pulse(name)
    started = [server]
    try:
        display = start_xvfb(world, started)
        if display is None:
            return None
        # Its own preferences: the daemon runs before ended paused, which the tray would resume.
        config = os.path.join(world.dir, name + "-config")
        os.makedirs(config, exist_ok=True)
        env = dict(env, DISPLAY=display, QT_QPA_PLATFORM="xcb", XDG_CONFIG_HOME=config)
        if count_frames:
            env["QT_LOGGING_RULES"] = "qt.scenegraph.time.renderloop.debug=true"
        frames_log = os.path.join(world.dir, name + ".log")
        tray = world.spawn([args.orvane], env=env, stderr=open(frames_log, "ab"))
        started.append(tray)

        def ready():
            status = subprocess.run([args.orvane, "ctl", "status"], env=env, capture_output=True, text=True)
            return status.returncode == 0 and '"ready":true' in status.stdout

        if not wait_until(ready, 60):
            log("bench-vs-player: the tray application did not get ready within 60 s")
        subprocess.run([args.orvane, "ctl", "resume"], env=env, capture_output=True)
        time.sleep(args.warmup)

        def frames():
            with open(frames_log, errors="replace") as f:
                return sum(1 for line in f if "Frame rendered" in line or "Frame prepared" in line)

        f0 = frames()
        window = Window([tray.pid])
        main0 = main_thread(tray.pid)
        rss = sample_rss(tray.pid, args.seconds)
        if tray.poll() is not None:  # its figures would be those of a process that is gone
            log(f"bench-vs-player: the tray application ended during the run (exit {tray.returncode}); "
                "(--keep keeps its log)")
            return None
        figures = window.result(tray.pid)
        main1 = main_thread(tray.pid)
        # The popover's own cost: everything it draws and handles runs on the main thread
        # (the music is made and sent on threads of their own).
        figures["main_thread_cpu_percent"] = 100 * (main1[0] - main0[0]) / args.seconds
        figures["main_thread_wakeups_per_second"] = (main1[1] - main0[1]) / args.seconds
        figures["frames_per_second"] = (frames() - f0) / args.seconds
        figures["rss_steady_mb"] = statistics.median(rss)
        figures["rss_peak_mb"] = memory_mb(tray.pid, "VmHWM")
        return figures
    finally:
        for p in reversed(started):
            p.send_signal(signal.SIGTERM)
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


def tray_phase(world):
    log("tray application: the popover open while it plays")
    figures = tray_run(world, "tray", count_frames=False)
    log("tray application: counting its frames")
    counted = tray_run(world, "tray-frames", count_frames=True)
    if figures is None or counted is None:
        return None
    figures["frames_per_second"] = counted["frames_per_second"]
    return figures


def synth_phase(world):
    args = world.args
    out = subprocess.run(world.pin + [args.orvane, "bench", "synth", "--seconds", str(int(args.seconds))],
                         env=world.env, capture_output=True, text=True)
    if out.returncode != 0:
        log("bench-vs-player: orvane bench synth failed: " + (out.stdout + out.stderr).strip())
        return None
    return json.loads(out.stdout)


# ---- the table ---------------------------------------------------------------------------

def ratio(a, b):
    return a / b if b else None


def times(x):
    return f" ({x:.2f} ×)" if x is not None else ""


class Table:
    """Rows of: the figure, mpv's, Orvane's (with its ratio to mpv), the goal, and the figure
    divided by its goal (at most 1.00 where the goal is met)."""

    header = ("figure", "mpv", "orvane", "goal", "÷ goal")

    def __init__(self):
        self.rows = []

    def add(self, name, theirs, ours, goal_text="", value=None, goal=None):
        if value is None or goal is None:
            against = "—"
        elif goal == 0:
            against = "met" if value == 0 else f"{value:.1f} > 0"
        else:
            against = f"{value / goal:.2f}"
        self.rows.append((name, theirs, ours, goal_text, against))

    def cpu(self, name, mpv, run, goal):
        x = ratio(run["playing"]["cpu_percent"], mpv["playing"]["cpu_percent"])
        self.add(name, f"{mpv['playing']['cpu_percent']:.2f} %", f"{run['playing']['cpu_percent']:.2f} %{times(x)}",
                 f"≤ {goal} × mpv", x, goal)

    def print(self):
        widths = [max(len(cells[i]) for cells in self.rows + [self.header]) for i in range(4)]
        for cells in [self.header] + self.rows:
            print("  ".join(f"{c:<{w}}" for c, w in zip(cells, widths)) + "  " + cells[4])


def player_rows(table, mpv, small, base):
    table.cpu("CPU playing, small", mpv, small, 1.2)
    if base:
        table.cpu("CPU playing, base", mpv, base, 1.5)
    x = ratio(small["server_playing"]["cpu_percent"], mpv["server_playing"]["cpu_percent"])
    table.add("server CPU while playing", f"{mpv['server_playing']['cpu_percent']:.2f} %",
              f"{small['server_playing']['cpu_percent']:.2f} %{times(x)}", "≤ 1.3 × mpv", x, 1.3)
    x = ratio(small["server_playing"]["wakeups_per_second"], mpv["server_playing"]["wakeups_per_second"])
    table.add("server wake-ups/s while playing", f"{mpv['server_playing']['wakeups_per_second']:.0f}",
              f"{small['server_playing']['wakeups_per_second']:.0f}{times(x)}", "≤ 1.3 × mpv", x, 1.3)
    table.add("player wake-ups/s while playing", f"{mpv['playing']['wakeups_per_second']:.0f}",
              f"{small['playing']['wakeups_per_second']:.0f}", "", None, None)
    for name, run in (("small", small), ("base", base)):
        if not run:
            continue
        table.add(f"resident MB playing, {name}: steady", f"{mpv['rss_steady_mb']:.0f}", f"{run['rss_steady_mb']:.0f}",
                  "≤ 95", run["rss_steady_mb"], 95)
        table.add(f"resident MB playing, {name}: peak", f"{mpv['rss_peak_mb']:.0f}", f"{run['rss_peak_mb']:.0f}",
                  "≤ 110", run["rss_peak_mb"], 110)
    table.add("paused wake-ups/s, player", f"{mpv['paused']['wakeups_per_second']:.1f}",
              f"{small['paused']['wakeups_per_second']:.1f}", "0", small["paused"]["wakeups_per_second"], 0)
    table.add("paused wake-ups/s, server", f"{mpv['server_paused']['wakeups_per_second']:.0f}",
              f"{small['server_paused']['wakeups_per_second']:.0f}", "≤ 30",
              small["server_paused"]["wakeups_per_second"], 30)
    table.add("paused CPU, player", f"{mpv['paused']['cpu_percent']:.2f} %", f"{small['paused']['cpu_percent']:.2f} %",
              "", None, None)
    x = ratio(small["ctl_status_ms"], small["playerctl_status_ms"])
    table.add("orvane ctl status (vs playerctl status)", f"{small['playerctl_status_ms']:.1f} ms",
              f"{small['ctl_status_ms']:.1f} ms{times(x)}", "≤ 12 ms", small["ctl_status_ms"], 12)
    table.add("orvane --version", "", f"{small['version_ms']:.1f} ms", "", None, None)
    x = ratio(small["first_sound_seconds"], mpv["first_sound_seconds"])
    table.add("start to first sound", f"{mpv['first_sound_seconds']:.3f} s",
              f"{small['first_sound_seconds']:.3f} s{times(x)}", "≤ 0.25 s", small["first_sound_seconds"], 0.25)


def tray_rows(table, tray):
    table.add("tray application resident MB: steady", "", f"{tray['rss_steady_mb']:.0f}", "≤ 120",
              tray["rss_steady_mb"], 120)
    table.add("tray application resident MB: peak", "", f"{tray['rss_peak_mb']:.0f}")
    table.add("popover open while playing: CPU", "", f"{tray['cpu_percent']:.2f} %", "≤ 2 %", tray["cpu_percent"], 2)
    table.add("popover open while playing: wake-ups/s", "", f"{tray['wakeups_per_second']:.0f}", "≤ 400",
              tray["wakeups_per_second"], 400)
    table.add("popover open while playing: frames/s", "", f"{tray['frames_per_second']:.1f}", "≤ 30",
              tray["frames_per_second"], 30)
    if "main_thread_cpu_percent" in tray:
        table.add("  of which the main thread (drawing)", "",
                  f"{tray['main_thread_cpu_percent']:.2f} %, {tray['main_thread_wakeups_per_second']:.0f}/s")


def report(r):
    table = Table()
    if r.get("mpv") and r.get("small"):
        player_rows(table, r["mpv"], r["small"], r.get("base"))
    if r.get("tray"):
        tray_rows(table, r["tray"])
    synth = r.get("synth")
    if synth:
        table.add("engine CPU per s of audio vs bare FluidSynth", f"{synth['bare_ms_per_second']:.2f} ms",
                  f"{synth['engine_ms_per_second']:.2f} ms ({synth['ratio']:.2f} ×)", "≤ 0.75 ×", synth["ratio"], 0.75)
    table.print()
    load = r.get("load_average")
    if load:
        end = f"{load['end']:.1f}" if "end" in load else "?"
        print(f"machine load (1-minute average): {load['start']:.1f} at the start, {end} at the end, "
              f"on {os.cpu_count()} cores; everything ran on core {r['core']}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--warmup", type=float, default=10)
    parser.add_argument("--paused-seconds", type=float, default=30)
    parser.add_argument("--core", type=int, default=0)
    parser.add_argument("--station", default="ambient")
    parser.add_argument("--orvane", default=os.path.join(ROOT, "build", "orvane"))
    parser.add_argument("--skip-base", action="store_true", help="leave out the base model's run")
    parser.add_argument("--skip-tray", action="store_true", help="leave out the tray application's run")
    parser.add_argument("--json", help="also write the figures to this file")
    parser.add_argument("--keep", action="store_true", help="keep the run's folder (logs) afterwards")
    parser.add_argument("--only", choices=["tray", "synth"], help="run only this part (no mpv comparison)")
    args = parser.parse_args()
    args.orvane = os.path.abspath(args.orvane)
    ensure_mpv()
    world = World(args)
    try:
        results = {"core": args.core, "seconds": args.seconds, "warmup": args.warmup, "station": args.station,
                   "load_average": {"start": os.getloadavg()[0]}}
        if args.only:
            results[args.only] = tray_phase(world) if args.only == "tray" else synth_phase(world)
            results["load_average"]["end"] = os.getloadavg()[0]
            print(json.dumps(results, indent=2))
            report(results)
            return
        results["mpv"] = mpv_phase(world, render_wav(world))
        results["small"] = orvane_phase(world, "small", True)
        if not args.skip_base:
            results["base"] = orvane_phase(world, "base", False)
        if not args.skip_tray:
            results["tray"] = tray_phase(world)
        results["synth"] = synth_phase(world)
        results["load_average"]["end"] = os.getloadavg()[0]
    finally:
        world.close()
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=2)
    report(results)


if __name__ == "__main__":
    main()
