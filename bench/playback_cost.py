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


def make_clip(path, size, seconds):
    subprocess.run(
        ["ffmpeg", "-nostdin", "-loglevel", "error", "-y",
         "-f", "lavfi", "-i", f"testsrc2=size={size}:rate={FPS}:duration={seconds}",
         "-f", "lavfi", "-i", f"sine=frequency=440:duration={seconds}",
         "-c:v", "libx264", "-preset", "veryfast", "-g", str(2 * FPS), "-pix_fmt", "yuv420p",
         "-c:a", "aac", "-shortest", "-movflags", "+faststart", path],
        check=True)


def start_xvfb():
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1920x1080x24",
                             "-nolisten", "tcp"], pass_fds=(write_fd,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as r:
        display = r.readline().strip()
    if not display:
        xvfb.kill()
        sys.exit("Xvfb did not start")
    return xvfb, ":" + display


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


def measure(command, env, first_marker, seconds, timeout):
    run = Run(command, env, first_marker)
    try:
        if not run.first.wait(timeout) or run.first_at is None:
            raise RuntimeError(f"no first frame from {command[0]} within {timeout} s")
        time.sleep(1.0)  # past the start-up work that follows the first frame
        cpu0, frames0, t0 = cpu_seconds(run.proc.pid), run.frames, time.time()
        time.sleep(seconds)
        if run.proc.poll() is not None:
            raise RuntimeError(f"{command[0]} ended during the measurement")
        cpu1, frames1, t1 = cpu_seconds(run.proc.pid), run.frames, time.time()
        rss = rss_mib(run.proc.pid)
    finally:
        run.stop()
    return {"first": run.first_at - run.started, "cpu10": (cpu1 - cpu0) / (t1 - t0) * 10, "rss": rss,
            "frames": (frames1 - frames0) / ((t1 - t0) * FPS)}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("player", help="path of tarn-player")
    parser.add_argument("--mpv", default="mpv")
    parser.add_argument("--clip", action="append", help="clip to play (repeatable; default: generate "
                        "1920x1080 and 640x360 clips)")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--seconds", type=float, default=10.0, help="playback measured per run")
    parser.add_argument("--timeout", type=float, default=120.0)
    args = parser.parse_args()

    for tool in ("Xvfb", "ffmpeg", args.mpv):
        if not shutil.which(tool):
            sys.exit(f"{tool} is not installed")
    work = tempfile.mkdtemp(prefix="tarn-bench-")
    xvfb = None
    load_before = os.getloadavg()
    results = {}
    try:
        clips = args.clip or []
        if not clips:
            length = int(args.seconds + 40)  # longer than start-up plus the measurement
            for size in ("1920x1080", "640x360"):
                clips.append(os.path.join(work, f"clip{size.split('x')[1]}.mp4"))
                make_clip(clips[-1], size, length)
        xvfb, display = start_xvfb()
        env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", TARN_BENCH_FIRST_FRAME="1",
                   XDG_RUNTIME_DIR=work)
        # mpv with the player's choices where they matter: OpenGL output (x11egl, since mpv refuses
        # a software renderer when it probes), the same decoding and cache choices, sound where a
        # device exists, and a window of the player's stage size.
        mpv = [args.mpv, "--no-config", "--vo=gpu", "--gpu-context=x11egl", "--hwdec=auto-safe",
               "--audio-fallback-to-null=yes", "--keep-open=yes", "--scale=bilinear", "--dscale=bilinear",
               "--dither=no", "--correct-downscaling=no", "--linear-downscaling=no", "--sigmoid-upscaling=no",
               "--hdr-compute-peak=no", f"--geometry={STAGE[0]}x{STAGE[1]}", "--msg-level=all=warn,cplayer=v"]
        programs = {
            "tarn-player": (lambda clip: [args.player, clip], lambda l: l.startswith("TARN_BENCH_FIRST_FRAME")),
            "mpv": (lambda clip: mpv + [clip], lambda l: "first video frame after restart shown" in l),
        }
        for round_ in range(args.runs):
            order = list(programs) if round_ % 2 == 0 else list(reversed(programs))
            for clip in clips:
                for name in order:
                    command, marker = programs[name]
                    result = measure(command(clip), env, marker, args.seconds, args.timeout)
                    results.setdefault((clip, name), []).append(result)
                    print(f"  round {round_ + 1} {os.path.basename(clip)} {name}: "
                          + ", ".join(f"{k} {v:.3f}" for k, v in result.items()), file=sys.stderr)
    finally:
        if xvfb:
            xvfb.terminate()
            xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)
    load_after = os.getloadavg()

    print(f"{args.runs} interleaved runs, medians; CPU over {args.seconds:g} s of playback; "
          f"mpv window {STAGE[0]}x{STAGE[1]} (the player's stage); {os.cpu_count()} CPUs; "
          f"load average {load_before[0]:.1f} before, {load_after[0]:.1f} after")
    print(f"{'clip':<14} {'program':<12} {'first frame s':>13} {'CPU s / 10 s':>12} {'RSS MiB':>8} "
          f"{'frames drawn':>12}")
    for clip in {c for c, _ in results}:
        medians = {}
        for name in programs:
            runs = results[(clip, name)]
            medians[name] = {k: statistics.median(r[k] for r in runs) for k in runs[0]}
            m = medians[name]
            frames = f"{m['frames'] * 100:.1f} %" if name == "tarn-player" else "-"
            print(f"{os.path.basename(clip):<14} {name:<12} {m['first']:>13.3f} {m['cpu10']:>12.2f} "
                  f"{m['rss']:>8.0f} {frames:>12}")
        t, p = medians["tarn-player"], medians["mpv"]
        print(f"{os.path.basename(clip):<14} {'ratio':<12} {t['first'] / p['first']:>13.2f} "
              f"{t['cpu10'] / p['cpu10']:>12.2f} {t['rss'] / p['rss']:>8.2f}")


if __name__ == "__main__":
    main()
