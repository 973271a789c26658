#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer + UndefinedBehaviorSanitizer) into
# ./build-fuzz and runs each for SECONDS (default 60) from the seeds in fuzz/corpus and the saved
# crashes in fuzz/regressions. A finding stops with the failing input written under
# build-fuzz/fuzz/findings/<target>/: copy it to fuzz/regressions/<target>/ once it is fixed.
#   fuzz/run.sh [SECONDS] [TARGET...]     targets: hls_playlist update_manifest uri model_readers update_archive
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TARN_FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${1:-60}
shift || true
targets=("$@")
[[ ${#targets[@]} -eq 0 ]] && targets=(hls_playlist update_manifest uri model_readers update_archive)

# Install clang and its run-times when missing (the project's own packages come from setup.sh).
mapfile -t packages < <(grep -v '^\s*#' "$root/fuzz/packages.txt" | sed '/^\s*$/d')
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [[ ${#missing[@]} -gt 0 ]]; then
  sudo=""
  [[ $(id -u) -ne 0 ]] && sudo="sudo"
  $sudo apt-get update -qq || true
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

args=(-S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DTARN_FUZZ=ON)
command -v ccache >/dev/null && args+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
[[ -f $build/CMakeCache.txt ]] || cmake "${args[@]}" >/dev/null
cmake --build "$build" --target tarn_fuzzers -j "$(nproc)"

status=0
for name in "${targets[@]}"; do
  work=$build/fuzz/corpus/$name
  findings=$build/fuzz/findings/$name
  mkdir -p "$work" "$findings"
  seeds=("$root/fuzz/corpus/$name")
  [[ -d $root/fuzz/regressions/$name ]] && seeds+=("$root/fuzz/regressions/$name")
  echo "== $name: ${seconds} s"
  # Qt's and libarchive's own allocations are not ours to judge here; the sanitizer tests cover leaks.
  if ! ASAN_OPTIONS=detect_leaks=0 "$build/fuzz/tarn_fuzz_$name" -max_total_time="$seconds" -rss_limit_mb=2048 \
      -max_len=65536 -timeout=10 -print_final_stats=1 -artifact_prefix="$findings/" "$work" "${seeds[@]}" \
      >"$build/fuzz/$name.log" 2>&1; then
    echo "   FINDING: see $build/fuzz/$name.log and $findings/"
    status=1
  fi
  grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)|^#[0-9]+.*DONE' "$build/fuzz/$name.log" | sed 's/^/   /' || true
done
exit $status
