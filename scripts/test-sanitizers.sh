#!/usr/bin/env bash
# Builds with AddressSanitizer + UndefinedBehaviorSanitizer into ./build-sanitizers (or
# $TARN_SANITIZER_BUILD_DIR) and runs the tests there under their own Xvfb. Any report fails the
# run: in the tests themselves, and in every program they start (the tools, the player, the
# updater's detached children), whose reports land in <build>/sanitizer-reports/. Libraries stay
# loaded to the end (scripts/sanitizer-keep-loaded.c), so that what they hold is not taken for a
# leak; leaks that remain inside libraries are suppressed by name in
# scripts/sanitizer-suppressions.txt.
#   scripts/test-sanitizers.sh [ctest arguments...]      e.g. -R tst_updater
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TARN_SANITIZER_BUILD_DIR:-$root/build-sanitizers}
"$root/scripts/setup.sh" --tests
shaders=${TARN_SHADER_DIR:-}
models=${TARN_MODEL_DIR:-}
[[ -z $shaders && -d $root/../shared/assets/shaders ]] && shaders=$(cd "$root/../shared/assets/shaders" && pwd)
[[ -z $models && -d $root/../shared/models/realesr-animevideov3 ]] && models=$(cd "$root/../shared/models/realesr-animevideov3" && pwd)
sanitize="-fsanitize=address,undefined"
args=(-S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  "-DCMAKE_CXX_FLAGS=$sanitize -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
  "-DCMAKE_EXE_LINKER_FLAGS=$sanitize" "-DCMAKE_SHARED_LINKER_FLAGS=$sanitize" "-DCMAKE_MODULE_LINKER_FLAGS=$sanitize")
if command -v ccache >/dev/null; then
  args+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(dirname "$root")} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
fi
[[ -n $shaders ]] && args+=("-DTARN_SHADER_DIR=$shaders")
[[ -n $models ]] && args+=("-DTARN_MODEL_DIR=$models")
cmake "${args[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)"

keep=$build/libtarn_sanitizer_keep_loaded.so
cc -shared -fPIC -O2 -o "$keep" "$root/scripts/sanitizer-keep-loaded.c"
export LD_PRELOAD="$keep${LD_PRELOAD:+:$LD_PRELOAD}"

reports=$build/sanitizer-reports
rm -rf "$reports"
mkdir -p "$reports"
common="exitcode=86:log_path=$reports/report:log_exe_name=1:print_stacktrace=1"
export ASAN_OPTIONS="$common:detect_leaks=1:detect_stack_use_after_return=0:verify_asan_link_order=0"
export UBSAN_OPTIONS="$common:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$root/scripts/sanitizer-suppressions.txt:print_suppressions=0"
# The instrumented upscaler and player run several times slower: Qt Test's 300 s per test
# function is too short for the end-to-end upscale on a busy machine.
export QTEST_FUNCTION_TIMEOUT=${QTEST_FUNCTION_TIMEOUT:-600000}
cd "$build"
status=0
"$root/scripts/with-xvfb.sh" ctest --output-on-failure -j "${TARN_SANITIZER_JOBS:-$(nproc)}" --timeout 1200 "$@" || status=$?
if compgen -G "$reports/report*" >/dev/null; then
  echo "Sanitizer reports (every program the tests started):"
  for f in "$reports"/report*; do
    echo "== $f"
    head -n 60 "$f"
  done
  status=1
fi
exit $status
