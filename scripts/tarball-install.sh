#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs ZA Quelm from this folder: the VST3 and LV2 plug-ins, quelm-render and quelm-room with
# their manual pages, and the copyright file.
#   ./install.sh                    for the current user: ~/.vst3, ~/.lv2 and ~/.local
#   ./install.sh --prefix /usr/local for everyone: PREFIX/lib/vst3, PREFIX/lib/lv2, PREFIX/bin, ...
#   ./install.sh --uninstall [--prefix PREFIX]   removes what it installed, and nothing else
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
prefix="" uninstall=0
while [ $# -gt 0 ]; do
  case $1 in
    --prefix) prefix=${2:?--prefix needs a folder}; shift 2 ;;
    --prefix=*) prefix=${1#--prefix=}; shift ;;
    --uninstall) uninstall=1; shift ;;
    -h|--help) sed -n '3,8p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "install: unknown argument $1 (see --help)" >&2; exit 1 ;;
  esac
done
if [ -n "$prefix" ]; then
  base=$prefix vst3=$prefix/lib/vst3 lv2=$prefix/lib/lv2 share=$prefix/share bin=$prefix/bin
else
  base=$HOME vst3=$HOME/.vst3 lv2=$HOME/.lv2 share=$HOME/.local/share bin=$HOME/.local/bin
fi
prune() { # removes empty folders from $1 up to, not including, $base
  local dir=$1
  while [ "$dir" != "$base" ] && [ "${dir#"$base"/}" != "$dir" ] && rmdir "$dir" 2>/dev/null; do
    dir=$(dirname "$dir")
  done
}
# Source (in this folder) and destination of each item.
items=(
  "lib/vst3/ZA Quelm.vst3|$vst3/ZA Quelm.vst3"
  "lib/lv2/ZA Quelm.lv2|$lv2/ZA Quelm.lv2"
  "lib/lv2/ZA Quelm Stereo.lv2|$lv2/ZA Quelm Stereo.lv2"
  "bin/quelm-render|$bin/quelm-render"
  "bin/quelm-room|$bin/quelm-room"
  "share/man/man1/quelm-render.1.gz|$share/man/man1/quelm-render.1.gz"
  "share/man/man1/quelm-room.1.gz|$share/man/man1/quelm-room.1.gz"
  "share/doc/za-quelm|$share/doc/za-quelm"
)
for item in "${items[@]}"; do
  from=$here/${item%%|*} to=${item##*|}
  if [ $uninstall -eq 1 ]; then
    if [ -e "$to" ]; then rm -rf "${to:?}"; echo "removed $to"; fi
    prune "$(dirname "$to")" # folders left empty go too
    continue
  fi
  mkdir -p "$(dirname "$to")"
  rm -rf "${to:?}.tmp" && cp -R "$from" "$to.tmp"
  rm -rf "${to:?}" && mv "$to.tmp" "$to"
  echo "installed $to"
done
