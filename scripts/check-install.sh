#!/usr/bin/env bash
# Checks what a user gets from an installation, on a build made by build.sh:
#  - `cmake --install` into a temporary prefix gives a tree that needs nothing from the build
#    folder (no RUNPATH into it, every library found), with the tools beside the player, the
#    desktop entry and AppStream metadata (both validated) and the icon in the hicolor theme;
#  - the installed player starts on a clip under Xvfb and plays it (checked over MPRIS);
#  - `cpack -G DEB` builds a package; its contents and dependencies are listed, lintian finds no
#    error or warning in it, and apt accepts it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${TARN_BUILD_DIR:-$root/build}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "check-install: $*" >&2; exit 1; }

echo "== cmake --install into a temporary prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
app=$prefix/lib/tarn-player
[[ -L $prefix/bin/tarn-player && $(readlink -f "$prefix/bin/tarn-player") == "$app/tarn-player" ]] ||
  fail "bin/tarn-player does not lead to $app/tarn-player"
for program in tarn-player tarn-hls-downloader tarn-upscaler tarn-player-updater tarn-file-chooser; do
  [[ -x $app/$program ]] || fail "$program is not installed beside the player"
done
for file in share/icons/hicolor/scalable/apps/tarn-player.svg share/icons/hicolor/48x48/apps/tarn-player.png \
  share/icons/hicolor/256x256/apps/tarn-player.png share/doc/tarn-player/LICENSE \
  share/doc/tarn-player/fonts/NotoSansCJK-copyright share/doc/tarn-player/copyright \
  share/doc/tarn-player/changelog.gz share/man/man1/tarn-player.1.gz; do
  [[ -s $prefix/$file ]] || fail "$file is missing"
done
for elf in "$app"/*; do
  [[ -f $elf ]] && file -b "$elf" | grep -q '^ELF' || continue
  if readelf -d "$elf" | grep -E 'R(UN)?PATH' | grep -qF "$build"; then fail "$elf has a RUNPATH into the build folder"; fi
  if ldd "$elf" | grep -E "not found|$build" >&2; then fail "$elf needs libraries it cannot find outside the build folder"; fi
done
desktop-file-validate "$prefix/share/applications/tarn-player.desktop"
types=$(sed -n 's/^MimeType=//p' "$prefix/share/applications/tarn-player.desktop" | tr ';' '\n' | grep -c .)
((types >= 60)) || fail "the desktop entry lists $types media types, fewer than the player plays"
grep -q '^MimeType=.*audio/' "$prefix/share/applications/tarn-player.desktop" || fail "the desktop entry lists no audio type"
# The manual page formats without complaint and names every option.
man_text=$(MANWIDTH=80 man -l "$prefix/share/man/man1/tarn-player.1.gz" 2>&1)
for option in --new-window --help --version TARN_PLAYER_LAUNCHER_PATH; do
  [[ $man_text == *"$option"* ]] || fail "the manual page does not mention $option"
done
appstreamcli validate --no-net "$prefix/share/metainfo/io.github.tarnplayer.TarnPlayer.metainfo.xml"

echo "== the installed player plays a clip"
TARN_PLAYER_UNDER_TEST=$prefix/bin/tarn-player \
  "$root/scripts/with-xvfb.sh" "$build/bin/tst_desktop_session" commandLineAnswersWithoutADisplay \
  mediaControlsAndASecondStart

echo "== cpack -G DEB"
(cd "$build" && cpack -G DEB -B "$work/package" >/dev/null)
deb=$(ls "$work"/package/tarn-player_*.deb)
dpkg-deb --field "$deb" Package Version Architecture Depends Recommends
dpkg-deb --contents "$deb" | awk '{print $6, $7, $8}'
depends=$(dpkg-deb --field "$deb" Depends)
for needed in libmpv2 libqt6quick6 libqt6svg6 ffmpeg qml6-module-qtquick-controls qt6-translations-l10n xdg-utils; do
  [[ $depends == *"$needed"* ]] || fail "the package does not depend on $needed"
done
# Errors and warnings both count (lintian exits 0 on warnings); pedantic and informational tags do not.
lintian --fail-on error,warning "$deb" 2>&1 | grep -v '^running with root privileges' || true
lintian --fail-on error,warning "$deb" >/dev/null 2>&1 || fail "lintian finds errors or warnings in $deb"
apt-get install --simulate -qq "$deb" >/dev/null || fail "apt cannot install $deb"
echo "check-install: all checks passed"
