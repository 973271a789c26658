#!/usr/bin/env bash
# Configures and builds into ./build (or $TARN_BUILD_DIR). Third-party shader and model files are
# taken from ../shared when that checkout layout is present, or from TARN_SHADER_DIR/TARN_MODEL_DIR.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TARN_BUILD_DIR:-$root/build}
shaders=${TARN_SHADER_DIR:-}
models=${TARN_MODEL_DIR:-}
[[ -z $shaders && -d $root/../shared/assets/shaders ]] && shaders=$(cd "$root/../shared/assets/shaders" && pwd)
[[ -z $models && -d $root/../shared/models/realesr-animevideov3 ]] && models=$(cd "$root/../shared/models/realesr-animevideov3" && pwd)
args=(-S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo)
command -v ccache >/dev/null && args+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
[[ -n $shaders ]] && args+=("-DTARN_SHADER_DIR=$shaders")
[[ -n $models ]] && args+=("-DTARN_MODEL_DIR=$models")
cmake "${args[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)"
