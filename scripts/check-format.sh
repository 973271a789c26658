#!/usr/bin/env bash
# Checks the C++ sources against the repository's .clang-format and names every file that differs.
#   scripts/check-format.sh                  every tracked .cpp/.h file
#   scripts/check-format.sh --changed REV    only the files changed since REV (e.g. main)
# Mend a file with: clang-format -i FILE
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
if [[ ${1:-} == --changed ]]; then
  [[ -n ${2:-} ]] || { echo "usage: $0 [--changed REV]" >&2; exit 2; }
  mapfile -t files < <(git diff --name-only --diff-filter=d "$2" -- '*.cpp' '*.h')
else
  mapfile -t files < <(git ls-files '*.cpp' '*.h')
fi
[[ ${#files[@]} -eq 0 ]] && { echo "No C++ files to check."; exit 0; }
mapfile -t differing < <(clang-format --dry-run -Werror "${files[@]}" 2>&1 |
  sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' | sort -u)
if [[ ${#differing[@]} -gt 0 ]]; then
  echo "${#differing[@]} of ${#files[@]} C++ files differ from .clang-format:" >&2
  printf '  %s\n' "${differing[@]}" >&2
  exit 1
fi
echo "All ${#files[@]} C++ files follow .clang-format."
