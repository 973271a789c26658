#!/usr/bin/env bash
# Time to the first video frame and CPU per second of playback, tarn-player against mpv, on the
# same generated 1080p clip under an Xvfb server started for the run.
# Usage: bench/first_frame.sh [path/to/tarn-player] [--runs N] [--seconds S] [--clip FILE]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
player=${1:-}
if [[ -z $player || $player == -* ]]; then
  player=${TARN_BUILD_DIR:-$here/../build}/bin/tarn-player
else
  shift
fi
[[ -x $player ]] || { echo "tarn-player not found at $player (build the tarn_player target)" >&2; exit 1; }
exec python3 "$here/first_frame.py" "$player" "$@"
