#!/usr/bin/env bash
# Sets up and builds what playing needs (no tests, no benchmarks), then starts the player on the file
# or address given, or on a generated sample clip. Options such as --version go to the player.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" --player
build=${TARN_BUILD_DIR:-$root/build}
if [[ $# -eq 0 ]]; then
  sample="$build/sample/tarn-sample.mp4"
  if [[ ! -s $sample ]]; then
    mkdir -p "$build/sample"
    ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=1280x720:rate=30:duration=30 \
      -f lavfi -i sine=frequency=440:duration=30 -c:v libx264 -preset veryfast -g 60 -pix_fmt yuv420p \
      -c:a aac -shortest -movflags +faststart "$sample"
  fi
  set -- "$sample"
fi
exec "$build/bin/tarn-player" "$@"
