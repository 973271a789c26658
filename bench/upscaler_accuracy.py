#!/usr/bin/python3
"""Accuracy of every tarn-upscaler path on whole frames against the NumPy reference.

The tests compare small crops; this runs whole testsrc2 frames (one second apart, as ffmpeg
makes them) through each path the processor runs and through the float64 reference of
tests/support/upscaler_reference.py, and prints per frame and path the largest difference, the
mean absolute difference and how many values are more than 4 grey levels off, against the
limits the tests hold each path to. The reference takes about 40 s per 320x180 frame on two
cores.

    upscaler_accuracy.py --upscaler BIN/tarn-upscaler [--models DIR] [--frames N]
                         [--size WxH] [--paths a,b] [--scale 2]
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
import upscaler_reference  # noqa: E402

LIMIT_MEAN = 0.5
BF16_PATHS = ("amx", "avx512bf16")


def within_limits(path, diff):
    """FP32 paths: at most one level off. BF16 paths: half a level on average, none more than 8
    levels off and fewer than one value in a thousand more than 4."""
    if path in BF16_PATHS:
        return diff.max() <= 8 and diff.mean() < LIMIT_MEAN and (diff > 4).mean() < 0.001
    return diff.max() <= 1


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", *args], check=True)


def read_picture(path, folder):
    """Any picture ffmpeg reads, as an RGB array (through a PPM the reference reads)."""
    ppm = os.path.join(folder, "read.ppm")
    ffmpeg("-i", path, "-pix_fmt", "rgb24", ppm)
    return upscaler_reference.read_ppm(ppm).copy()


def available_paths(upscaler, models, probe, folder):
    result = subprocess.run([upscaler, "-i", probe, "-o", os.path.join(folder, "probe-out.png"), "-s", "2",
                             "-m", models, "-v"], capture_output=True, text=True, check=True)
    match = re.search(r"this processor runs: ([\w, ]+)\)", result.stderr)
    return match.group(1).split(", ") if match else []


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--upscaler", required=True)
    parser.add_argument("--models")
    parser.add_argument("--frames", type=int, default=3)
    parser.add_argument("--size", default="320x180")
    parser.add_argument("--paths")
    parser.add_argument("--scale", type=int, default=2)
    args = parser.parse_args()
    models = args.models or os.path.join(os.path.dirname(os.path.abspath(args.upscaler)), "models")
    stem = os.path.join(models, "realesr-animevideov3-x%d" % args.scale)

    with tempfile.TemporaryDirectory() as folder:
        frames = os.path.join(folder, "frames")
        os.mkdir(frames)
        ffmpeg("-f", "lavfi", "-i", "testsrc2=size=%s:rate=1" % args.size, "-frames:v", str(args.frames),
               "-start_number", "0", os.path.join(frames, "%08d.png"))
        names = sorted(os.listdir(frames))
        paths = args.paths.split(",") if args.paths else available_paths(
            args.upscaler, models, os.path.join(frames, names[0]), folder)
        print("whole %s testsrc2 frames, x%d, against the float64 NumPy reference; limits: FP32 paths at "
              "most 1 level off; BF16 paths at most 8, mean below %.1f, under 0.1 %% of values more than 4"
              % (args.size, args.scale, LIMIT_MEAN))
        print("%-11s %-14s %7s %8s %10s %7s" % ("path", "frame", "largest", "mean", "values >4", "limit"))

        outputs = {}
        for path in paths:
            out = os.path.join(folder, "out-" + path)
            env = dict(os.environ, TARN_UPSCALER_KERNELS=path)
            subprocess.run([args.upscaler, "-i", frames, "-o", out, "-s", str(args.scale), "-m", models, "-f",
                            "png"], env=env, check=True, stdout=subprocess.DEVNULL)
            outputs[path] = out

        failures = 0
        for name in names:
            image = read_picture(os.path.join(frames, name), folder)
            expected = upscaler_reference.run_graph(upscaler_reference.read_graph(stem + ".param"),
                                                    upscaler_reference.Weights(stem + ".bin"), image)
            for path in paths:
                actual = read_picture(os.path.join(outputs[path], name), folder)
                diff = np.abs(actual.astype(int) - expected.astype(int))
                met = within_limits(path, diff)
                failures += not met
                print("%-11s %-14s %7d %8.4f %10d %7s" % (path, name, diff.max(), diff.mean(),
                                                           int((diff > 4).sum()),
                                                           "met" if met else "MISSED"))
            sys.stdout.flush()
        print("%d of %d frame/path pairs miss the limit" % (failures, len(names) * len(paths)))


if __name__ == "__main__":
    main()
