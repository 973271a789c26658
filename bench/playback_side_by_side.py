#!/usr/bin/env python3
"""CPU of two tarn-player builds (or settings) playing the same clip at the same time.

Measured one after the other, CPU figures on a shared or virtual machine drift by 10 % between
minutes, more than most single changes save. Played side by side on one Xvfb server, both
programs see the same machine at the same moment, so the ratio of their CPU seconds is steady to
about 1 %. Each round starts both (the order alternates), waits for both first frames and 1.5 s
more, then counts each one's CPU seconds (user + system, all threads) over --seconds of playback.
It prints each round and the mean ratio B / A with its standard error, and each one's RSS.

  bench/playback_side_by_side.py CLIP A B [--rounds N] [--seconds S]

A and B are `PATH[:NAME=VALUE,...]`: a tarn-player binary and environment settings for it, e.g.
`build/bin/tarn-player` against `build/bin/tarn-player:QSG_RENDER_LOOP=threaded`; `mpv` (or a
path ending in mpv) is mpv with the player's choices in a window of the player's stage size. Both
programs are pinned to the same --cores (default: the machine's last two), so both must keep up
with the clip: the frames each tarn-player drew per second are printed too.
"""
import argparse, os, shutil, statistics, sys, tempfile, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import playback_cost as pc  # noqa: E402


def program(spec):
    binary, _, settings = spec.partition(":")
    env = {}
    for item in filter(None, settings.split(",")):
        name, _, value = item.partition("=")
        env[name] = value
    return binary, env


def is_mpv(binary):
    return os.path.basename(binary) == "mpv"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("clip")
    parser.add_argument("a")
    parser.add_argument("b")
    parser.add_argument("--rounds", type=int, default=4)
    parser.add_argument("--seconds", type=float, default=15.0)
    parser.add_argument("--cores", help="CPUs both programs are pinned to (default: the last two)")
    args = parser.parse_args()
    cores = args.cores or pc.default_cores()[0]

    programs = [program(args.a), program(args.b)]
    work = tempfile.mkdtemp(prefix="tarn-side-by-side-")
    xvfb, display = pc.start_xvfb()
    cpu, rss = ([], []), ([], [])
    try:
        for round_ in range(args.rounds):
            runs = {}
            for i in ((0, 1) if round_ % 2 == 0 else (1, 0)):
                binary, settings = programs[i]
                env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", TARN_BENCH_FIRST_FRAME="1",
                           XDG_RUNTIME_DIR=work, **settings)
                if is_mpv(binary):
                    command, marker = pc.mpv_command(binary), pc.MPV_MARK
                else:
                    command, marker = [binary], pc.PLAYER_MARK
                runs[i] = pc.Run(pc.pinned(command + [args.clip], cores), env, marker)
            try:
                for i, run in runs.items():
                    if not run.first.wait(120) or run.first_at is None:
                        sys.exit(f"no first frame from {[args.a, args.b][i]}")
                time.sleep(1.5)
                start = {i: (pc.cpu_seconds(r.proc.pid), r.frames) for i, r in runs.items()}
                t0 = time.time()
                time.sleep(args.seconds)
                end = {i: (pc.cpu_seconds(r.proc.pid), r.frames) for i, r in runs.items()}
                elapsed = time.time() - t0
                for i, run in runs.items():
                    cpu[i].append((end[i][0] - start[i][0]) / elapsed * 10)
                    rss[i].append(pc.rss_mib(run.proc.pid))
                fps = {i: (end[i][1] - start[i][1]) / elapsed for i in runs}
            finally:
                for run in runs.values():
                    run.stop()
            shown = [("-" if is_mpv(programs[i][0]) else f"{fps[i]:.1f}") for i in (0, 1)]
            print(f"round {round_ + 1}: CPU s / 10 s A {cpu[0][-1]:.3f}, B {cpu[1][-1]:.3f}, "
                  f"B / A {cpu[1][-1] / cpu[0][-1]:.3f}; frames/s A {shown[0]}, B {shown[1]}; "
                  f"load {os.getloadavg()[0]:.1f}", flush=True)
    finally:
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)

    ratios = [b / a for a, b in zip(*cpu)]
    error = statistics.stdev(ratios) / len(ratios) ** 0.5 if len(ratios) > 1 else float("nan")
    print(f"CPU s / 10 s: A {statistics.mean(cpu[0]):.2f}, B {statistics.mean(cpu[1]):.2f}; "
          f"B / A {statistics.mean(ratios):.3f} ± {error:.3f} (standard error); "
          f"RSS MiB: A {statistics.mean(rss[0]):.1f}, B {statistics.mean(rss[1]):.1f}")


if __name__ == "__main__":
    main()
