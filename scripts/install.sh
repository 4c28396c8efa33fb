#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the built plug-ins, VST3 and LV2 (mono and stereo), for the current user (~/.vst3,
# ~/.lv2) or into a prefix (PREFIX/lib/vst3, PREFIX/lib/lv2), replacing earlier copies; --uninstall
# removes them again.
# Builds the bundles first if they are not there yet.
#   bash scripts/install.sh [--prefix PREFIX] [--uninstall]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build"
prefix="" uninstall=0
while [ $# -gt 0 ]; do
  case $1 in
    --prefix) prefix=${2:?--prefix needs a folder}; shift 2 ;;
    --prefix=*) prefix=${1#--prefix=}; shift ;;
    --uninstall) uninstall=1; shift ;;
    -h|--help) sed -n '3,6p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "install: unknown argument $1 (see --help)" >&2; exit 1 ;;
  esac
done

artefacts="$build/plugin/ZAQuelm_artefacts/Release"
stereo="$build/plugin/ZAQuelmStereo_artefacts/Release"
if [ $uninstall -eq 0 ] && { [ ! -d "$artefacts/VST3/ZA Quelm.vst3" ] || [ ! -d "$artefacts/LV2/ZA Quelm.lv2" ] \
  || [ ! -d "$stereo/LV2/ZA Quelm Stereo.lv2" ]; }; then
  source "$root/scripts/configure.sh" "$build"
  cmake --build "$build" --target ZAQuelm_VST3 ZAQuelm_LV2 ZAQuelmStereo_LV2
fi

for format in VST3 LV2 LV2-stereo; do
  case $format in
    VST3) name="ZA Quelm.vst3" from=$artefacts/VST3 dir=${prefix:+$prefix/lib/vst3} dir=${dir:-$HOME/.vst3} ;;
    LV2) name="ZA Quelm.lv2" from=$artefacts/LV2 dir=${prefix:+$prefix/lib/lv2} dir=${dir:-$HOME/.lv2} ;;
    LV2-stereo) name="ZA Quelm Stereo.lv2" from=$stereo/LV2 dir=${prefix:+$prefix/lib/lv2} dir=${dir:-$HOME/.lv2} ;;
  esac
  if [ $uninstall -eq 1 ]; then
    rm -rf "${dir:?}/$name"
    echo "removed $dir/$name"
    continue
  fi
  mkdir -p "$dir"
  rm -rf "${dir:?}/$name.tmp" && cp -R "$from/$name" "$dir/$name.tmp"
  rm -rf "${dir:?}/$name" && mv "$dir/$name.tmp" "$dir/$name"
  echo "installed $dir/$name"
done
