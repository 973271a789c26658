#!/usr/bin/env bash
# Sets up, builds and runs every test. UI and libmpv tests use an Xvfb server started here.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# --sanitizers: the same tests on an ASan + UBSan build of their own (scripts/test-sanitizers.sh).
if [[ ${1:-} == --sanitizers ]]; then
  shift
  exec "$root/scripts/test-sanitizers.sh" "$@"
fi
"$root/scripts/setup.sh" --tests
"$root/scripts/build.sh"
build=${TARN_BUILD_DIR:-$root/build}
cd "$build"
"$root/scripts/with-xvfb.sh" ctest --output-on-failure -j "$(nproc)" "$@"
