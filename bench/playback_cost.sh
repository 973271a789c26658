#!/usr/bin/env bash
# Playback cost of tarn-player against mpv showing the same video area (first frame, CPU per 10 s,
# resident memory, frames drawn), interleaved on generated 1080p and 360p clips under an Xvfb
# server started for the run.
# Usage: bench/playback_cost.sh [path/to/tarn-player] [--runs N] [--seconds S] [--clip FILE]...
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
player=${1:-}
if [[ -z $player || $player == -* ]]; then
  player=${TARN_BUILD_DIR:-$here/../build}/bin/tarn-player
else
  shift
fi
[[ -x $player ]] || { echo "tarn-player not found at $player (build the tarn_player target)" >&2; exit 1; }
exec python3 "$here/playback_cost.py" "$player" "$@"
