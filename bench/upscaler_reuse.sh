#!/usr/bin/env bash
# tarn-upscaler as the player runs it (-j 2:4:4, JPEG in and out) on three sets of 8 frames of
# 640x360: distinct (noise), held (the last 7 copies of the first) and a still background with a
# 40x20 box moving 5 pixels a frame. Prints wall and CPU seconds of each, the held and box times
# against distinct, and distinct on all cores against the same run pinned to two.
#   bench/upscaler_reuse.sh [path/to/tarn-upscaler] [rounds, default 3]
set -euo pipefail
upscaler=${1:-build/bin/tarn-upscaler}
rounds=${2:-3}
models=$(dirname "$upscaler")/models
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
q=(-qscale:v 1 -qmin 1 -qmax 1 -start_number 0)
mkdir -p "$work"/{distinct,held,box,out}
ffmpeg -nostdin -loglevel error -f lavfi -i "color=c=gray:s=640x360:r=24,noise=alls=100:allf=t+u" \
  -frames:v 8 "${q[@]}" "$work/distinct/%08d.jpg"
for i in 0 1 2 3 4 5 6 7; do cp "$work/distinct/00000000.jpg" "$work/held/0000000$i.jpg"; done
ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=size=640x360:rate=1 -frames:v 1 "$work/background.png"
ffmpeg -nostdin -loglevel error -loop 1 -framerate 24 -i "$work/background.png" -f lavfi -i color=c=red:s=40x20:r=24 \
  -filter_complex "[0:v][1:v]overlay=x='100+5*n':y=150" -frames:v 8 "${q[@]}" "$work/box/%08d.jpg"

# The cores of this process's affinity mask (nproc would also follow OMP_NUM_THREADS).
read -r cores two < <(python3 -c 'import os; c = sorted(os.sched_getaffinity(0)); print(len(c), ",".join(map(str, c[:2])))')
# Median of `rounds` runs: "wall cpu" in seconds.
measure() { # kind [taskset cpus]
  local kind=$1 pin=${2:-} runs=()
  for ((r = 0; r < rounds; r++)); do
    rm -rf "$work/out"/*
    local cmd=("$upscaler" -i "$work/$kind" -o "$work/out" -s 2 -m "$models" -n realesr-animevideov3 -f jpg -j 2:4:4)
    [[ -n $pin ]] && cmd=(taskset -c "$pin" "${cmd[@]}")
    /usr/bin/time -o "$work/time" -f '%e %U %S' "${cmd[@]}" >/dev/null 2>&1
    runs+=("$(tail -1 "$work/time")")
  done
  printf '%s\n' "${runs[@]}" | awk '{print $1, $2 + $3}' | sort -n | awk -v n="$rounds" 'NR == int((n + 1) / 2)'
}
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg); $cores cores"
read -r dw dc < <(measure distinct)
read -r hw hc < <(measure held)
read -r bw bc < <(measure box)
read -r pw pc < <(measure distinct "$two")
awk -v dw="$dw" -v dc="$dc" -v hw="$hw" -v hc="$hc" -v bw="$bw" -v bc="$bc" -v pw="$pw" -v pc="$pc" -v n="$cores" 'BEGIN {
  printf "%-22s %8s %8s %9s\n", "8 frames of 640x360", "wall s", "cpu s", "cpu/wall"
  printf "%-22s %8.2f %8.2f %9.2f\n", "distinct", dw, dc, dc / dw
  printf "%-22s %8.2f %8.2f %9.2f\n", "held", hw, hc, hc / hw
  printf "%-22s %8.2f %8.2f %9.2f\n", "box", bw, bc, bc / bw
  printf "%-22s %8.2f %8.2f %9.2f\n", "distinct on 2 cores", pw, pc, pc / pw
  printf "held / distinct %.2f (at most 0.3); box / distinct %.2f (at most 0.5)\n", hw / dw, bw / dw
  printf "cores busy %.0f%% (at least 80%%); all cores against two %.2fx (at least %.2fx)\n",
         100 * dc / dw / n, pw / dw, 0.7 * n / 2
}'
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
