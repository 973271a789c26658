#!/usr/bin/env python3
"""Key press to new picture for an exact 10 s seek: tarn-player against mpv, on the screen.

The clip is the playback_cost bench's: grey with a box in the middle that is magenta for the first
10 s of every 20 s and cyan for the next 10, so an exact 10 s seek either way always turns the box
to the other colour. screen_watch grabs the screen every --interval ms; the time from sending the
key (xdotool, Right then Left in turn) to the first grab with the other colour is one sample.

Each launch of a program plays from the start and takes --presses samples, about a second apart,
while the position stays well inside a 10 s half (so playback itself never turns the box); the
programs take turns, launch after launch, until each has --samples. mpv gets RIGHT and LEFT bound
to `seek 10 exact` and `seek -10 exact`, once with its own hr-seek-framedrop (yes) and once with
the player's former setting (no); tarn-player seeks 10 s on its arrow keys. All are pinned to the
same two cores; medians and quartiles are printed.

  bench/seek_latency.py build/bin/tarn-player [--clip FILE] [--samples 48] [--size 1920x1080]
  bench/seek_latency.py build/bin/tarn-player --extra-player old/bin/tarn-player:NAME=VALUE
"""
import argparse, os, shutil, statistics, subprocess, sys, tempfile, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import playback_cost as pc  # noqa: E402


def quartiles(values):
    if len(values) < 4:
        return (min(values), max(values))
    q = statistics.quantiles(values, n=4)
    return q[0], q[2]


def launch_samples(command, env, watch_binary, x_cores, presses, interval, timeout):
    """Starts the program, waits for its picture and times `presses` seeks; returns the latencies."""
    watch = pc.ScreenWatch(watch_binary, env, x_cores, 10**9, timeout + 60, interval)
    run = pc.Run(command, env, lambda line: False)
    latencies = []
    try:
        found = watch.wait_for(lambda e: e[0] == "STATE" and e[2] != "none", 0, timeout)
        if not found:
            raise RuntimeError(f"no picture of {command} on the screen")
        colour = found[1][2]
        time.sleep(1.5)  # past start-up, and the position about 1.5 s
        for press in range(presses):
            key = "Right" if press % 2 == 0 else "Left"
            mark = len(watch.events)
            sent = time.time()
            subprocess.run(["xdotool", "key", key], env=env, check=True)
            flipped = watch.wait_for(lambda e, c=colour: e[0] == "STATE" and e[2] not in ("none", c), mark, 5)
            if not flipped:
                raise RuntimeError(f"{command[0]}: no new picture within 5 s of {key}")
            latencies.append((flipped[1][1] - sent) * 1000)
            colour = flipped[1][2]
            time.sleep(0.8)
    finally:
        run.stop()
        watch.stop()
    return latencies


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("player", help="path of tarn-player")
    parser.add_argument("--extra-player", action="append", default=[],
                        help="another tarn-player build or setting to time in the same rounds "
                        "(PATH[:NAME=VALUE,...])")
    parser.add_argument("--mpv", default="mpv")
    parser.add_argument("--clip", help="a clip with the bench's marker box (default: generate one)")
    parser.add_argument("--size", default="1920x1080")
    parser.add_argument("--samples", type=int, default=48, help="key presses per program")
    parser.add_argument("--presses", type=int, default=6, help="key presses per launch (at most 6)")
    parser.add_argument("--interval", type=float, default=10, help="screen grabs every this many ms")
    parser.add_argument("--cores")
    parser.add_argument("--x-cores")
    parser.add_argument("--wm", default="openbox" if shutil.which("openbox") else "")
    parser.add_argument("--timeout", type=float, default=60)
    args = parser.parse_args()

    for tool in ("Xvfb", "ffmpeg", "xdotool", args.mpv):
        if not shutil.which(tool):
            sys.exit(f"{tool} is not installed")
    if args.presses > 6:
        sys.exit("at most 6 presses per launch: the position must stay inside a 10 s half")
    cores, x_cores = pc.default_cores()
    cores, x_cores = args.cores or cores, args.x_cores or x_cores
    work = tempfile.mkdtemp(prefix="tarn-seek-")
    servers = None
    load_before = os.getloadavg()
    samples = {}
    try:
        watch_binary = pc.build_screen_watch(work)
        if not watch_binary:
            sys.exit("no C compiler for screen_watch")
        clip = args.clip
        if not clip:
            clip = os.path.join(work, "clip.mp4")
            pc.make_clip(clip, args.size, 60)
        bindings = os.path.join(work, "input.conf")
        with open(bindings, "w") as f:
            f.write("RIGHT seek 10 exact\nLEFT seek -10 exact\n")
        servers, display = pc.start_xvfb(x_cores, args.wm or None)
        base_env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", XDG_RUNTIME_DIR=work,
                        XDG_CACHE_HOME=os.path.join(work, "cache"))
        # The pointer stays off both windows, so that neither shows its controls for it.
        subprocess.run(["xdotool", "mousemove", "0", "0"], env=base_env, check=True)
        mpv = pc.mpv_command(args.mpv, [f"--input-conf={bindings}", "--osd-level=0"])
        programs = {"tarn-player": ([args.player], {})}
        for extra in args.extra_player:
            binary, _, settings = extra.partition(":")
            programs[extra] = ([binary], dict(item.split("=", 1) for item in filter(None, settings.split(","))))
        programs["mpv"] = (mpv, {})
        programs["mpv hr-seek-framedrop=no"] = (mpv + ["--hr-seek-framedrop=no"], {})
        round_ = 0
        while any(len(samples.get(name, [])) < args.samples for name in programs):
            names = list(programs) if round_ % 2 == 0 else list(reversed(programs))
            for name in names:
                wanted = args.samples - len(samples.get(name, []))
                if wanted <= 0:
                    continue
                command, settings = programs[name]
                got = launch_samples(pc.pinned(command + [clip], cores), dict(base_env, **settings), watch_binary,
                                     x_cores, min(args.presses, wanted), args.interval, args.timeout)
                samples.setdefault(name, []).extend(got)
                print(f"  {name}: " + " ".join(f"{v:.0f}" for v in got), file=sys.stderr, flush=True)
            round_ += 1
    finally:
        if servers:
            pc.stop_all(servers)
        shutil.rmtree(work, ignore_errors=True)
    load_after = os.getloadavg()

    print(f"key press to new picture, exact 10 s seeks, {args.samples} per program, grabs every "
          f"{args.interval:g} ms; programs on CPUs {cores or 'any'} of {os.cpu_count()}; load average "
          f"{load_before[0]:.1f} before, {load_after[0]:.1f} after")
    print(f"{'program':<40} {'median ms':>9} {'quartiles ms':>15} {'mean ms':>8}")
    for name, values in samples.items():
        low, high = quartiles(values)
        print(f"{name:<40} {statistics.median(values):>9.0f} {low:>7.0f}-{high:<7.0f} "
              f"{statistics.mean(values):>8.0f}")
    for player in [n for n in samples if not n.startswith("mpv")]:
        for name in ("mpv", "mpv hr-seek-framedrop=no"):
            ratio = statistics.median(samples[player]) / statistics.median(samples[name])
            print(f"{player} / {name}: {ratio:.2f}")


if __name__ == "__main__":
    main()
