#!/usr/bin/env bash
# Fails when a source file includes a project header from a layer above its own. The layers, lowest
# first: tools/common (what the player and its programs share: error types, failure texts, bounded
# transfers, free space, ffmpeg's lines), models, core, engine (libmpv), video (the Qt Quick half of
# the engine), theme, platform, screens, desktop (integration that drives the screens), the app's
# entry; the runner and the programs sit beside the app, the programs on tools/common alone. An
# include names its folder ("common/errors.h"); a bare name is the file's own folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# folder -> the folders its files may include from (besides its own)
declare -A allowed=(
  [src/app/models]=""
  [src/app/core]="models common"
  [src/app/engine]="core models common"
  [src/app/video]="engine core models common"
  [src/app/theme]=""
  [src/app/platform]="core models common"
  [src/app/screens]="platform engine core models theme common"
  [src/app/desktop]="screens platform engine core models common"
  [src/app]="desktop screens platform video engine core models theme common"
  [src/runner]="core platform common"
  [src/tools/common]=""
  [src/tools/file_chooser]="common"
  [src/tools/hls_downloader]="common"
  [src/tools/updater]="common"
  [src/tools/upscaler]="common"
)

status=0
while IFS= read -r file; do
  folder=$(dirname "$file")
  [[ -v "allowed[$folder]" ]] || { echo "$file: its folder has no layer in scripts/check-layers.sh" >&2; status=1; continue; }
  own=$(basename "$folder")
  while IFS=: read -r line target; do
    [[ $target == */* ]] || continue
    layer=${target%%/*}
    [[ $layer == "$own" ]] && continue
    [[ " ${allowed[$folder]} " == *" $layer "* ]] && continue
    echo "$file:$line: includes \"$target\", which is not below $folder" >&2
    status=1
  done < <(grep -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" | sed -E 's/^([0-9]+):[^"]*"([^"]*)".*/\1:\2/')
done < <(git ls-files 'src/*.cpp' 'src/*.h')
[[ $status -eq 0 ]] && echo "Layers: every include points down or sideways within its folder."
exit $status
