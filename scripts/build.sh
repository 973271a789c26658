#!/usr/bin/env bash
# Configures and builds into ./build (or $TARN_BUILD_DIR).
#   scripts/build.sh            everything: the player, its programs, the tests and the benchmarks
#   scripts/build.sh --player   only the player and the programs beside it (a new build folder is
#                               configured without tests and benchmarks, which need more packages)
# Third-party shader and model files are taken from assets/ (where scripts/setup.sh puts them), else
# from ../shared when that checkout layout is present, or from TARN_SHADER_DIR/TARN_MODEL_DIR.
# Ninja, because Qt 6.4's automoc steps re-run on every Makefiles build and relink everything.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TARN_BUILD_DIR:-$root/build}
player_only=false
case ${1:-} in
--player) player_only=true ;;
"") ;;
*) echo "usage: $0 [--player]" >&2; exit 2 ;;
esac
shaders=${TARN_SHADER_DIR:-}
models=${TARN_MODEL_DIR:-}
has_files() { compgen -G "$1/$2" >/dev/null; }
if [[ -z $shaders ]]; then
  if has_files "$root/assets/shaders" '*.glsl'; then shaders=$root/assets/shaders
  elif [[ -d $root/../shared/assets/shaders ]]; then shaders=$(cd "$root/../shared/assets/shaders" && pwd); fi
fi
if [[ -z $models ]]; then
  if has_files "$root/assets/models/realesr-animevideov3" '*.bin'; then models=$root/assets/models/realesr-animevideov3
  elif [[ -d $root/../shared/models/realesr-animevideov3 ]]; then
    models=$(cd "$root/../shared/models/realesr-animevideov3" && pwd)
  fi
fi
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
# The player alone keeps a folder's tests as they are, and leaves them out of a new one.
tests=ON
if $player_only && ! grep -q '^TARN_BUILD_TESTS:BOOL=ON$' "$build/CMakeCache.txt" 2>/dev/null; then tests=OFF; fi
args+=("-DTARN_BUILD_TESTS=$tests" "-DTARN_BUILD_BENCHMARKS=$tests")
# Configure only when the settings changed: configuring again costs seconds, and `cmake --build`
# itself configures again whenever a CMakeLists.txt changed.
stamp=$build/.tarn-configure-args
if [[ ! -f $build/CMakeCache.txt || ! -f $build/build.ninja || ! -f $stamp || $(cat "$stamp") != "${args[*]}" ]]; then
  cmake "${args[@]}" >/dev/null
  printf '%s' "${args[*]}" >"$stamp"
fi
if $player_only; then
  cmake --build "$build" -j "$(nproc)" --target tarn-programs
else
  cmake --build "$build" -j "$(nproc)"
fi
