#!/usr/bin/env bash
# Lints every QML file of the Tarn module on a build made by build.sh: builds the module's lint
# target (qmllint with the module's import path, so the module's own C++ and QML types resolve),
# prints the warnings with a count, and fails while any remain.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TARN_BUILD_DIR:-$root/build}
[[ -f $build/build.ninja ]] || { echo "qmllint: no build in $build; run scripts/build.sh first" >&2; exit 2; }
log=$(mktemp)
trap 'rm -f "$log"' EXIT
cmake --build "$build" --target tarn_app_qmllint >"$log" 2>&1
status=$?
# Only qmllint's own report; the build tool's progress lines are noise.
grep -Ev '^\[[0-9]+/[0-9]+\]|^ninja: |^FAILED: ' "$log"
warnings=$(grep -c '^Warning: ' "$log")
echo "qmllint: $warnings warning(s)"
if ((warnings > 0 || status != 0)); then
  exit 1
fi
