#!/usr/bin/env python3
"""Time to the first video frame and CPU use during playback: tarn-player against mpv.

Both programs play the same generated 1080p clip on an Xvfb server that this script starts.
For each it prints the time from process start to the first video frame on screen and the CPU
seconds (user + system, all threads) per second of playback, measured over a fixed stretch after
the first frame; then the ratios tarn-player / mpv. Each figure is the median of --runs runs.

tarn-player reports its first frame when TARN_BENCH_FIRST_FRAME is set (one line on stderr);
mpv reports it in its verbose log ("first video frame after restart shown").
"""
import argparse, os, shutil, statistics, subprocess, sys, tempfile, threading, time

TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime, stime


def make_clip(path, seconds):
    subprocess.run(
        ["ffmpeg", "-nostdin", "-loglevel", "error", "-y",
         "-f", "lavfi", "-i", f"testsrc2=size=1920x1080:rate=24:duration={seconds}",
         "-f", "lavfi", "-i", f"sine=frequency=440:duration={seconds}",
         "-c:v", "libx264", "-preset", "veryfast", "-g", "48", "-pix_fmt", "yuv420p",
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


def measure(command, env, marker, playback_seconds, timeout):
    """Starts command; returns (seconds to the first frame, CPU seconds per second after it)."""
    started = time.time()
    proc = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            stdin=subprocess.DEVNULL, text=True, errors="replace")
    first = threading.Event()
    seen = {}

    def read():
        for line in proc.stdout:
            if not first.is_set() and marker(line):
                seen["at"] = time.time()
                first.set()
        first.set()  # output ended

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    try:
        if not first.wait(timeout) or "at" not in seen:
            raise RuntimeError(f"no first frame from {command[0]} within {timeout} s")
        cpu0, t0 = cpu_seconds(proc.pid), time.time()
        time.sleep(playback_seconds)
        if proc.poll() is not None:
            raise RuntimeError(f"{command[0]} ended during the measurement")
        cpu1, t1 = cpu_seconds(proc.pid), time.time()
        return seen["at"] - started, (cpu1 - cpu0) / (t1 - t0)
    finally:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("player", help="path of tarn-player")
    parser.add_argument("--mpv", default="mpv")
    parser.add_argument("--clip", help="1080p clip to play (default: generate one)")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=8.0, help="playback measured per run")
    parser.add_argument("--timeout", type=float, default=120.0)
    args = parser.parse_args()

    for tool in ("Xvfb", "ffmpeg", args.mpv):
        if not shutil.which(tool):
            sys.exit(f"{tool} is not installed")
    work = tempfile.mkdtemp(prefix="tarn-bench-")
    xvfb = None
    try:
        clip = args.clip
        if not clip:
            clip = os.path.join(work, "clip1080.mp4")
            make_clip(clip, int(args.seconds + 30))  # longer than start-up plus the measurement
        xvfb, display = start_xvfb()
        env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", TARN_BENCH_FIRST_FRAME="1",
                   XDG_RUNTIME_DIR=work)
        # mpv with the player's choices where they matter for the comparison: OpenGL output
        # (x11egl, since mpv refuses a software renderer when it probes), the same hardware
        # decoding probe, sound where a device exists, a window of the player's size.
        mpv = [args.mpv, "--no-config", "--vo=gpu", "--gpu-context=x11egl", "--hwdec=auto-safe",
               "--audio-fallback-to-null=yes", "--keep-open=yes", "--geometry=1280x800",
               "--msg-level=all=warn,cplayer=v", clip]
        tarn = [args.player, clip]
        results = {"tarn-player": [], "mpv": []}
        for _ in range(args.runs):
            results["tarn-player"].append(measure(
                tarn, env, lambda l: l.startswith("TARN_BENCH_FIRST_FRAME"), args.seconds, args.timeout))
            results["mpv"].append(measure(
                mpv, env, lambda l: "first video frame after restart shown" in l, args.seconds,
                args.timeout))
    finally:
        if xvfb:
            xvfb.terminate()
            xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)

    medians = {name: (statistics.median(r[0] for r in runs), statistics.median(r[1] for r in runs))
               for name, runs in results.items()}
    print(f"clip: 1920x1080 24 fps H.264/AAC; {args.runs} runs, median; CPU over {args.seconds:g} s "
          f"of playback after the first frame")
    print(f"{'program':<12} {'first frame (s)':>16} {'CPU s per s':>12}")
    for name, (first, cpu) in medians.items():
        print(f"{name:<12} {first:>16.3f} {cpu:>12.3f}")
    (tf, tc), (mf, mc) = medians["tarn-player"], medians["mpv"]
    print(f"ratio tarn-player / mpv: first frame {tf / mf:.2f}, CPU {tc / mc:.2f}")


if __name__ == "__main__":
    main()
