#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the built plug-in for the current user (~/.vst3) or into a prefix (PREFIX/lib/vst3),
# replacing an earlier copy; --uninstall removes it again. Builds the bundle first if it is not
# there yet.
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

if [ -n "$prefix" ]; then
  vst3_dir="$prefix/lib/vst3"
else
  vst3_dir="$HOME/.vst3"
fi
name="ZA Quelm.vst3"

if [ $uninstall -eq 1 ]; then
  rm -rf "${vst3_dir:?}/$name"
  echo "removed $vst3_dir/$name"
  exit 0
fi

bundle="$build/plugin/ZAQuelm_artefacts/Release/VST3/$name"
if [ ! -d "$bundle" ]; then
  source "$root/scripts/configure.sh" "$build"
  cmake --build "$build" --target ZAQuelm_VST3
fi
mkdir -p "$vst3_dir"
rm -rf "${vst3_dir:?}/$name.tmp" && cp -R "$bundle" "$vst3_dir/$name.tmp"
rm -rf "${vst3_dir:?}/$name" && mv "$vst3_dir/$name.tmp" "$vst3_dir/$name"
echo "installed $vst3_dir/$name"
