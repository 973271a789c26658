#!/usr/bin/env bash
# Configures and builds into ./build (or $TARN_BUILD_DIR). Third-party shader and model files are
# taken from ../shared when that checkout layout is present, or from TARN_SHADER_DIR/TARN_MODEL_DIR.
# Ninja, because Qt 6.4's automoc steps re-run on every Makefiles build and relink everything.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TARN_BUILD_DIR:-$root/build}
shaders=${TARN_SHADER_DIR:-}
models=${TARN_MODEL_DIR:-}
[[ -z $shaders && -d $root/../shared/assets/shaders ]] && shaders=$(cd "$root/../shared/assets/shaders" && pwd)
[[ -z $models && -d $root/../shared/models/realesr-animevideov3 ]] && models=$(cd "$root/../shared/models/realesr-animevideov3" && pwd)
# A build folder made by another generator cannot be switched in place: start it afresh.
if [[ -f $build/CMakeCache.txt ]] && ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$build/CMakeCache.txt"; then
  echo "Recreating $build for the Ninja generator"
  rm -rf "$build"
fi
args=(-S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo)
if command -v ccache >/dev/null; then
  args+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  # Work trees at other paths share cached objects.
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(dirname "$root")} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
fi
[[ -n $shaders ]] && args+=("-DTARN_SHADER_DIR=$shaders")
[[ -n $models ]] && args+=("-DTARN_MODEL_DIR=$models")
# Configure only when the settings changed: configuring again costs seconds, and `cmake --build`
# itself configures again whenever a CMakeLists.txt changed.
stamp=$build/.tarn-configure-args
if [[ ! -f $build/CMakeCache.txt || ! -f $build/build.ninja || ! -f $stamp || $(cat "$stamp") != "${args[*]}" ]]; then
  cmake "${args[@]}" >/dev/null
  printf '%s' "${args[*]}" >"$stamp"
fi
cmake --build "$build" -j "$(nproc)"
