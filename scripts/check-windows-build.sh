#!/usr/bin/env bash
# Compiles, syntax only, every C++ source of the Windows build with Debian's mingw-w64 cross compiler
# against the system's Qt headers, so that Windows code that does not compile (a name <windows.h>
# defines away, a header included before the one it needs) fails here and not on a Windows machine.
#   scripts/check-windows-build.sh            every source of the Windows build
#   scripts/check-windows-build.sh FILE...    only these files
# Needs g++-mingw-w64-x86-64-posix, qt6-base-dev, qt6-declarative-dev, qt6-svg-dev, qcoro-qt6-dev,
# libmpv-dev and libarchive-dev (scripts/packages-test.txt).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
cxx=${TARN_MINGW_CXX:-x86_64-w64-mingw32-g++}
command -v "$cxx" >/dev/null || { echo "check-windows-build: $cxx not found (apt-get install g++-mingw-w64-x86-64-posix)" >&2; exit 2; }
qt=$(qtpaths6 --query QT_INSTALL_HEADERS 2>/dev/null || echo /usr/include/x86_64-linux-gnu/qt6)
[[ -f $qt/QtCore/qglobal.h ]] || { echo "check-windows-build: Qt headers not found in $qt" >&2; exit 2; }

if [[ $# -gt 0 ]]; then
  files=("$@")
else
  # What the CMake files build on Windows: every source under src/ and the icon renderer, less the
  # Linux parts (*_linux.cpp) and the desktop media controls, which need the session bus (Linux only).
  mapfile -t files < <(git ls-files 'src/*.cpp' 'packaging/*.cpp' |
    grep -Ev '_linux\.cpp$|^src/app/desktop/mpris_')
fi

# The cross compiler must not see the build machine's /usr/include (glibc headers): only the
# headers of the libraries the player uses, through a folder of links.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/include"
ln -s /usr/include/mpv "$work/include/mpv"
ln -s /usr/include/qcoro6 "$work/include/qcoro6"
for header in archive.h archive_entry.h; do ln -s "/usr/include/$header" "$work/include/$header"; done

flags=(-std=c++20 -fsyntax-only -Wall -Wextra -Werror -finput-charset=UTF-8
  # What Qt's and the project's CMake files define for a Windows build.
  -DUNICODE -D_UNICODE -DWIN32 -DWIN64 -D_WIN64 -DQT_NO_DEBUG
  -DTARN_VERSION='"0"' -DTARN_UPDATE_MANIFEST_URL='"https://updates.tarn-player.invalid/latest.json"'
  -DTARN_UPSCALER_X86
  -I src/app -I src/runner -I src/tools -I src/tools/upscaler
  # The libraries' own headers are system headers: their warnings are not ours.
  -isystem "$work/include" -isystem "$work/include/qcoro6" -isystem "$work/include/qcoro6/qcoro"
  -isystem "$work/include/qcoro6/QCoro" -isystem "$qt")
for module in QtCore QtGui QtNetwork QtQml QtQuick QtQuickControls2 QtSvg QtWidgets QtOpenGL; do
  flags+=(-isystem "$qt/$module")
done

check_one() {
  local file=$1 extra=()
  # The vector kernels are compiled with their instruction sets, as the CMake file does.
  case $file in
  *conv_kernels_avx2.cpp) extra=(-mavx2 -mfma) ;;
  *conv_kernels_avx512.cpp) extra=(-mavx512f -mavx2 -mfma) ;;
  *conv_kernels_avx512_bf16.cpp) extra=(-mavx512f -mavx512bf16 -mavx2 -mfma) ;;
  *conv_kernels_amx.cpp) extra=(-mavx512f -mavx512bf16 -mavx2 -mfma -mamx-tile -mamx-bf16) ;;
  esac
  "$cxx" "${flags[@]}" "${extra[@]}" "$file" 2>"$work/$(echo "$file" | tr / _).log" ||
    { echo "FAILED: $file"; cat "$work/$(echo "$file" | tr / _).log"; return 1; }
}
export -f check_one
export cxx work
failed=0
# One compiler per core; each file's errors are printed together.
printf '%s\0' "${files[@]}" |
  xargs -0 -P "$(nproc)" -I{} bash -c "$(declare -p flags); check_one {}" || failed=1
if ((failed)); then
  echo "check-windows-build: some of the ${#files[@]} Windows sources do not compile" >&2
  exit 1
fi
echo "check-windows-build: all ${#files[@]} Windows sources compile ($cxx -fsyntax-only)"
