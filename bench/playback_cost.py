#!/usr/bin/env python3
"""Playback cost of tarn-player against mpv showing the same video area, in one interleaved run.

For each clip (a generated 1080p and a 360p H.264/AAC clip, 24 fps, unless --clip is given) and
each of --runs rounds, the script starts tarn-player and then mpv (the order alternates between
rounds, so that a busy spell of the machine does not always hit the same program) and measures:

- first frame: seconds from starting the process to its first video frame on screen;
- CPU: user + system seconds of all its threads per 10 s of playback, over --seconds of playback
  that begin 1 s after the first frame;
- RSS: resident memory at the end of that stretch (VmRSS), in MiB;
- frames (tarn-player only): video frames the player drew in that stretch, as a share of the
  frames the clip has in it, so that a lower CPU figure cannot hide dropped frames.

mpv gets a window of the size of the player's stage in its default 1280x800 window, so both draw
the same video area; tarn-player draws its whole window around it. Figures are medians; the ratios
are tarn-player / mpv. tarn-player reports its frames when TARN_BENCH_FIRST_FRAME is set (lines on
stderr); mpv reports its first frame in its verbose log ("first video frame after restart shown").
Both run on an Xvfb server started here, so both draw with Mesa's llvmpipe.
"""
import argparse, os, shutil, statistics, subprocess, sys, tempfile, threading, time

TICKS = os.sysconf("SC_CLK_TCK")
FPS = 24
# The player's stage at its default window: 1280 - 20 - 12 - (318 + 20) wide (margins and the side
# panel), 800 - 76 - 20 - 20 high (header and margins).
STAGE = (910, 684)


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime, stime


def rss_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return float("nan")


# The clips are grey (testsrc2 without its colour) with a box in the middle, magenta for the first
# 10 s of every 20 s and cyan for the next 10: screen_watch finds the picture on the screen by it,
# and an exact 10 s seek always turns the box to the other colour.
MARKER_FILTER = ",".join(
    f"drawbox=x=iw*3/8:y=ih*3/8:w=iw/4:h=ih/4:color={colour}:t=fill:enable='{when}(mod(t,20),10)'"
    for colour, when in (("0xFF00FF", "lt"), ("0x00FFFF", "gte")))


def make_clip(path, size, seconds):
    subprocess.run(
        ["ffmpeg", "-nostdin", "-loglevel", "error", "-y",
         "-f", "lavfi", "-i", f"testsrc2=size={size}:rate={FPS}:duration={seconds}",
         "-f", "lavfi", "-i", f"sine=frequency=440:duration={seconds}",
         "-vf", "hue=s=0," + MARKER_FILTER,
         "-c:v", "libx264", "-preset", "veryfast", "-g", str(2 * FPS), "-pix_fmt", "yuv420p",
         "-c:a", "aac", "-shortest", "-movflags", "+faststart", path],
        check=True)


def build_screen_watch(work):
    """Compiles screen_watch.c (beside this script) into `work`; None without a C compiler."""
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "screen_watch.c")
    binary = os.path.join(work, "screen_watch")
    compiler = shutil.which("cc") or shutil.which("gcc")
    if not compiler:
        return None
    subprocess.run([compiler, "-O2", "-o", binary, source, "-lX11", "-lXext"], check=True)
    return binary


def pinned(command, cores):
    return ["taskset", "-c", cores] + command if cores else command


def start_xvfb(cores=None, wm=None):
    """An Xvfb server with a white root (so that a black window shows) and optionally a window
    manager; returns (processes, display)."""
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(pinned(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1920x1080x24",
                                    "-wr", "-nolisten", "tcp"], cores), pass_fds=(write_fd,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as r:
        display = r.readline().strip()
    if not display:
        xvfb.kill()
        sys.exit("Xvfb did not start")
    display = ":" + display
    if wm:
        manager = subprocess.Popen(pinned([wm], cores), env=dict(os.environ, DISPLAY=display),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)
        return [manager, xvfb], display
    return xvfb, display


def stop_all(processes):
    for process in processes if isinstance(processes, list) else [processes]:
        process.terminate()
        process.wait()


class ScreenWatch:
    """screen_watch on the bench's display: the times the box shows in each colour, the map and
    the black window, read as they arrive."""

    def __init__(self, binary, env, cores, black_pixels, timeout, interval=20):
        self.proc = subprocess.Popen(pinned([binary, "--timeout", str(timeout), "--black-pixels", str(black_pixels),
                                             "--interval", str(interval)], cores), env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True)
        self.events = []  # (kind, time, value)
        self.changed = threading.Condition()
        self.ready = threading.Event()
        threading.Thread(target=self.read, daemon=True).start()
        if not self.ready.wait(10):
            raise RuntimeError("screen_watch did not start")

    def read(self):
        for line in self.proc.stdout:
            parts = line.split()
            if not parts:
                continue
            if parts[0] == "READY":
                self.ready.set()
                continue
            if parts[0] == "BLACKMAX":
                event = ("BLACKMAX", None, int(parts[1]))
            else:
                event = (parts[0], float(parts[1]), parts[2] if len(parts) > 2 else None)
            with self.changed:
                self.events.append(event)
                self.changed.notify_all()
        with self.changed:
            self.events.append(("END", time.time(), None))
            self.changed.notify_all()

    def wait_for(self, test, after, timeout):
        """The first event after index `after` that passes `test`, or None."""
        deadline = time.time() + timeout
        with self.changed:
            while True:
                for index in range(after, len(self.events)):
                    if test(self.events[index]):
                        return index, self.events[index]
                    if self.events[index][0] == "END":
                        return None
                left = deadline - time.time()
                if left <= 0:
                    return None
                self.changed.wait(left)

    def first(self, kind):
        return next((e for e in self.events if e[0] == kind), None)

    def stop(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


class Run:
    """One program playing one clip, its output read as it arrives."""

    def __init__(self, command, env, first_marker):
        self.started = time.time()
        self.proc = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL, text=True, errors="replace")
        self.first_marker = first_marker
        self.first_at = None
        self.first = threading.Event()
        self.frames = 0  # tarn-player's count of drawn video frames, as last reported
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def read(self):
        for line in self.proc.stdout:
            if line.startswith("TARN_BENCH_FRAME "):
                self.frames = int(line.split()[1])
            if self.first_at is None and self.first_marker(line):
                self.first_at = time.time()
                self.first.set()
        self.first.set()  # output ended

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def measure(command, env, first_marker, seconds, timeout, watch=None, full=True):
    """Plays until the first picture; with `full`, also the CPU, RSS and frames drawn over
    `seconds` of playback from 1 s after it, and the RSS 5 s after the start."""
    run = Run(command, env, first_marker)
    try:
        if watch:
            found = watch.wait_for(lambda e: e[0] == "STATE" and e[2] != "none", 0, timeout)
            if not found:
                raise RuntimeError(f"no picture of {command[0]} on the screen within {timeout} s")
            on_screen = found[1][1]
        if not run.first.wait(timeout) or run.first_at is None:
            raise RuntimeError(f"no first frame from {command[0]} within {timeout} s")
        result = {"first": (on_screen if watch else run.first_at) - run.started,
                  "first_log": run.first_at - run.started}
        if watch:
            black = watch.first("BLACK")
            mapped = watch.first("MAPPED")
            result["black"] = 1.0 if black else 0.0
            result["mapped"] = mapped[1] - run.started if mapped else float("nan")
        if not full:
            return result
        time.sleep(max(0.0, run.started + 5 - time.time()))
        result["rss5"] = rss_mib(run.proc.pid)
        time.sleep(max(0.0, (on_screen if watch else run.first_at) + 1 - time.time()))
        cpu0, frames0, t0 = cpu_seconds(run.proc.pid), run.frames, time.time()
        time.sleep(seconds)
        if run.proc.poll() is not None:
            raise RuntimeError(f"{command[0]} ended during the measurement")
        cpu1, frames1, t1 = cpu_seconds(run.proc.pid), run.frames, time.time()
        result.update({"cpu10": (cpu1 - cpu0) / (t1 - t0) * 10, "rss": rss_mib(run.proc.pid),
                       "frames": (frames1 - frames0) / ((t1 - t0) * FPS)})
        return result
    finally:
        run.stop()


def idle_cost(command, env, watch, timeout):
    """tarn-player started without a file: its CPU seconds in the 10 s after its start, and in the
    10 s after its window shows (the start-up tail)."""
    run = Run(command, env, lambda line: False)
    try:
        mapped = watch.wait_for(lambda e: e[0] == "MAPPED", 0, timeout) if watch else None
        shown_at = mapped[1][1] if mapped else run.started + 1
        cpu_shown = cpu_seconds(run.proc.pid)
        time.sleep(max(0.0, run.started + 10 - time.time()))
        cpu_10 = cpu_seconds(run.proc.pid)
        time.sleep(max(0.0, shown_at + 10 - time.time()))
        cpu_tail = cpu_seconds(run.proc.pid) - cpu_shown
    finally:
        run.stop()
    return {"shown": shown_at - run.started, "cpu_first_10s": cpu_10, "cpu_10s_after_shown": cpu_tail}


def default_cores():
    """The players' two cores and two more for the X server, the window manager and the watch:
    the machine's last four."""
    cpus = sorted(os.sched_getaffinity(0))
    if len(cpus) < 4:
        return None, None
    return f"{cpus[-2]},{cpus[-1]}", f"{cpus[-4]},{cpus[-3]}"


# mpv with the player's choices where they matter: OpenGL output (x11egl, since mpv refuses a
# software renderer when it probes), the same decoding, scaling and seeking choices, sound where a
# device exists, and a window of the player's stage size.
def mpv_command(mpv, extra=()):
    return [mpv, "--no-config", "--vo=gpu", "--gpu-context=x11egl", "--hwdec=auto-safe",
            "--audio-fallback-to-null=yes", "--keep-open=yes", "--scale=bilinear", "--dscale=bilinear",
            "--dither=no", "--correct-downscaling=no", "--linear-downscaling=no", "--sigmoid-upscaling=no",
            "--hdr-compute-peak=no", f"--geometry={STAGE[0]}x{STAGE[1]}", "--msg-level=all=warn,cplayer=v",
            *extra]


PLAYER_MARK = lambda line: line.startswith("TARN_BENCH_FIRST_FRAME")  # noqa: E731
MPV_MARK = lambda line: "first video frame after restart shown" in line  # noqa: E731
# A window at least this much black before its picture counts as a black window. The player's
# empty stage alone, before its first frame, is about 40 % of its window.
BLACK_SHARE = 0.8
WINDOW_AREA = {"tarn-player": 1280 * 800, "mpv": STAGE[0] * STAGE[1]}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("player", help="path of tarn-player")
    parser.add_argument("--mpv", default="mpv")
    parser.add_argument("--clip", action="append", help="clip to play (repeatable; default: generate "
                        "1920x1080 and 640x360 clips). Only clips with the bench's marker box are timed "
                        "on the screen; others by the programs' own marks")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--seconds", type=float, default=10.0, help="playback measured per run")
    parser.add_argument("--timeout", type=float, default=60.0)
    parser.add_argument("--cores", help="CPUs both programs are pinned to (default: the last two)")
    parser.add_argument("--x-cores", help="CPUs of Xvfb, the window manager and the watch (default: the "
                        "two before --cores)")
    parser.add_argument("--wm", default="openbox" if shutil.which("openbox") else "",
                        help="window manager to run (default openbox if installed; '' for none)")
    parser.add_argument("--no-cold", action="store_true", help="warm starts only")
    parser.add_argument("--first-only", action="store_true", help="only the first picture, warm and "
                        "cold: no playback stretch, no empty-screen starts")
    parser.add_argument("--clips-from", metavar="DIR", help="the two clips as written by --make-clips "
                        "(they carry the box, so the first picture is still taken on the screen)")
    parser.add_argument("--make-clips", metavar="DIR", help="only write the bench's two clips into DIR "
                        "(clip1080.mp4, clip360.mp4), e.g. for playback_side_by_side")
    args = parser.parse_args()
    if args.make_clips:
        os.makedirs(args.make_clips, exist_ok=True)
        for size in ("1920x1080", "640x360"):
            make_clip(os.path.join(args.make_clips, f"clip{size.split('x')[1]}.mp4"), size, int(args.seconds + 40))
        return

    for tool in ("Xvfb", "ffmpeg", args.mpv):
        if not shutil.which(tool):
            sys.exit(f"{tool} is not installed")
    cores, x_cores = default_cores()
    cores, x_cores = args.cores or cores, args.x_cores or x_cores
    work = tempfile.mkdtemp(prefix="tarn-bench-")
    servers = None
    load_before = os.getloadavg()
    results = {}
    try:
        watch_binary = build_screen_watch(work)
        clips = args.clip or []
        if not clips and args.clips_from:
            clips = [os.path.join(args.clips_from, f"clip{h}.mp4") for h in ("1080", "360")]
        elif not clips:
            length = int(args.seconds + 40)  # longer than start-up plus the measurement
            for size in ("1920x1080", "640x360"):
                clips.append(os.path.join(work, f"clip{size.split('x')[1]}.mp4"))
                make_clip(clips[-1], size, length)
        marked = not args.clip
        full_warm = not args.first_only
        servers, display = start_xvfb(x_cores, args.wm or None)
        base_env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", TARN_BENCH_FIRST_FRAME="1",
                        XDG_RUNTIME_DIR=work)
        programs = {
            "tarn-player": (lambda clip: pinned([args.player, clip], cores), PLAYER_MARK),
            "mpv": (lambda clip: pinned(mpv_command(args.mpv) + [clip], cores), MPV_MARK),
        }

        # Warm starts use a cache folder of each program's own, filled by one start first; each
        # cold start gets empty ones (Qt's and Mesa's shader caches, mpv's, the QML cache).
        def caches(name, cold):
            folder = tempfile.mkdtemp(dir=work) if cold else os.path.join(work, "warm-" + name)
            os.makedirs(folder, exist_ok=True)
            return {"XDG_CACHE_HOME": folder, "MESA_SHADER_CACHE_DIR": os.path.join(folder, "mesa")}

        def one(name, clip, cold, full):
            command, marker = programs[name]
            env = dict(base_env, **caches(name, cold))
            watch = None
            if watch_binary and marked:
                watch = ScreenWatch(watch_binary, env, x_cores, int(BLACK_SHARE * WINDOW_AREA[name]),
                                    args.timeout + 5)
            try:
                return measure(command(clip), env, marker, args.seconds, args.timeout, watch, full)
            finally:
                if watch:
                    watch.stop()

        for clip in clips:
            for name in programs:
                one(name, clip, cold=False, full=False)
        for round_ in range(args.runs):
            order = list(programs) if round_ % 2 == 0 else list(reversed(programs))
            for clip in clips:
                for name in order:
                    kinds = [("warm", False)] + ([] if args.no_cold else [("cold", True)])
                    for kind, cold in kinds:
                        result = one(name, clip, cold, full=full_warm and not cold)
                        results.setdefault((clip, name, kind), []).append(result)
                        print(f"  round {round_ + 1} {os.path.basename(clip)} {name} {kind}: "
                              + ", ".join(f"{k} {v:.3f}" for k, v in result.items()), file=sys.stderr,
                              flush=True)
        idle = []
        for _ in range(0 if args.first_only else args.runs):
            env = dict(base_env, **caches("tarn-player", False))
            watch = ScreenWatch(watch_binary, env, x_cores, 10**9, args.timeout + 15) if watch_binary else None
            try:
                idle.append(idle_cost(pinned([args.player], cores), env, watch, args.timeout))
            finally:
                if watch:
                    watch.stop()
            print("  empty screen: " + ", ".join(f"{k} {v:.3f}" for k, v in idle[-1].items()), file=sys.stderr,
                  flush=True)
    finally:
        if servers:
            stop_all(servers)
        shutil.rmtree(work, ignore_errors=True)
    load_after = os.getloadavg()

    where = "on the screen" if marked and watch_binary else "by the programs' own marks"
    print(f"{args.runs} interleaved runs, medians; first frame {where}; CPU over {args.seconds:g} s of "
          f"playback from 1 s after it; mpv window {STAGE[0]}x{STAGE[1]} (the player's stage); programs on "
          f"CPUs {cores or 'any'} of {os.cpu_count()}; window manager {args.wm or 'none'}; load average "
          f"{load_before[0]:.1f} before, {load_after[0]:.1f} after")
    print(f"{'clip':<14} {'program':<12} {'first warm s':>12} {'first cold s':>12} {'black cold':>10} "
          f"{'CPU s / 10 s':>12} {'RSS +5 s':>8} {'RSS MiB':>8} {'frames drawn':>12}")
    nan = float("nan")
    for clip in dict.fromkeys(c for c, _, _ in results):
        medians = {}
        for name in programs:
            m = {}
            for kind in ("warm", "cold"):
                runs = results.get((clip, name, kind), [])
                for key in (runs[0] if runs else {}):
                    m[kind + "_" + key] = statistics.median(r[key] for r in runs)
                if runs and "black" in runs[0]:
                    m[kind + "_blacks"] = f"{sum(r['black'] for r in runs):.0f} of {len(runs)}"
            medians[name] = m
            frames = f"{m['warm_frames'] * 100:.1f} %" if name == "tarn-player" and "warm_frames" in m else "-"
            print(f"{os.path.basename(clip):<14} {name:<12} {m['warm_first']:>12.3f} "
                  f"{m.get('cold_first', float('nan')):>12.3f} {m.get('cold_blacks', '-'):>10} "
                  f"{m.get('warm_cpu10', nan):>12.2f} {m.get('warm_rss5', nan):>8.0f} "
                  f"{m.get('warm_rss', nan):>8.0f} {frames:>12}")
        t, p = medians["tarn-player"], medians["mpv"]
        cold = t.get("cold_first", float("nan")) / p.get("cold_first", float("nan"))
        print(f"{os.path.basename(clip):<14} {'ratio':<12} {t['warm_first'] / p['warm_first']:>12.2f} "
              f"{cold:>12.2f} {'':>10} {t.get('warm_cpu10', nan) / p.get('warm_cpu10', nan):>12.2f} "
              f"{t.get('warm_rss5', nan) / p.get('warm_rss5', nan):>8.2f} "
              f"{t.get('warm_rss', nan) / p.get('warm_rss', nan):>8.2f}")


    if idle:
        median = {k: statistics.median(r[k] for r in idle) for k in idle[0]}
        print(f"tarn-player without a file (empty screen), medians of {len(idle)}: window shown after "
              f"{median['shown']:.3f} s; CPU s in the first 10 s {median['cpu_first_10s']:.2f}, in the 10 s "
              f"after the window shows {median['cpu_10s_after_shown']:.2f}")


if __name__ == "__main__":
    main()
