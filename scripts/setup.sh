#!/usr/bin/env bash
# Installs the Debian 12 packages the project needs, then puts the third-party shader and model
# files in place (scripts/fetch-assets.sh). Safe to run again: it only calls apt-get when something
# is missing.
#   scripts/setup.sh           what building and running the player needs (packages.txt)
#   scripts/setup.sh --tests   that and what the tests, checks and benchmarks add (packages-test.txt)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lists=("$here/packages.txt")
case ${1:-} in
--tests) lists+=("$here/packages-test.txt") ;;
"") ;;
*) echo "usage: $0 [--tests]" >&2; exit 2 ;;
esac
mapfile -t packages < <(cat "${lists[@]}" | sed -e 's/#.*//' -e 's/^\s*//' -e 's/\s*$//' -e '/^$/d')
# One query for all of them: a start of run.sh should not wait on dozens of dpkg calls.
mapfile -t installed < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null |
  awk '/ install ok installed$/ {print $1}')
missing=()
for p in "${packages[@]}"; do
  [[ " ${installed[*]} " == *" $p "* ]] || missing+=("$p")
done
if [[ ${#missing[@]} -gt 0 ]]; then
  sudo=""
  [[ $(id -u) -ne 0 ]] && sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq || true
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
python3 "$here/fetch-assets.py"
