#!/usr/bin/env bash
# Runs a command on an Xvfb server of its own (DISPLAY set for it), then stops the server.
set -euo pipefail
displayfile=$(mktemp)
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$displayfile" >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true; rm -f "$displayfile"' EXIT
for _ in $(seq 100); do [[ -s $displayfile ]] && break; sleep 0.1; done
export DISPLAY=":$(head -n 1 "$displayfile")"
"$@"
