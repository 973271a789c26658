#!/usr/bin/env bash
# Sets up, builds and runs every test. UI and libmpv tests use an Xvfb server started here.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" --tests
"$root/scripts/build.sh"
build=${TARN_BUILD_DIR:-$root/build}
cd "$build"
"$root/scripts/with-xvfb.sh" ctest --output-on-failure -j "$(nproc)" "$@"
