#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what the build needs: Debian packages and JUCE 8.0.6 unpacked into .deps/ (that release
# and no other: the build fails loudly where the archive no longer has it).
# Idempotent: a second run only checks. Never upgrades the system or touches its apt configuration.
# Package names given as arguments are installed as well (the speech sets' synthesisers).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
deps="$root/.deps"
juce_version="8.0.6+ds-2"
juce_dir="$deps/juce"

packages=(
  build-essential cmake pkg-config ccache ninja-build
  libgtest-dev libgmock-dev libbenchmark-dev
  libflac-dev libvorbis-dev libogg-dev
  libfreetype-dev libfontconfig1-dev fonts-dejavu-core fonts-liberation2
  libx11-dev libxrandr-dev libxinerama-dev libxext-dev libxcursor-dev libxcomposite-dev
  libasound2-dev libfftw3-dev libfftw3-single3
  xvfb xauth espeak-ng sox libsox-fmt-all
  clang libclang-rt-14-dev clang-format-14
  ladspa-sdk lilv-utils lv2-dev sordi jalv jackd2
  lintian mandoc
  python3-dev python3-numpy python3-pytest python3-venv pybind11-dev python3-distributed python3-torch
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ -f "$juce_dir/.version" ] && [ "$(cat "$juce_dir/.version")" = "$juce_version" ]; then
  exit 0
fi

# JUCE 8 is packaged only in the next Debian release. Fetch its two .deb files through a private
# apt configuration (its own sources, lists and cache) so the system's apt stays as it is, and
# unpack them without installing (the packages would drag in a newer C library).
echo "setup: fetching JUCE $juce_version"
apt_dir="$deps/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/parts" "$apt_dir/debs"
archive=$(grep -h -E '^URIs:' /etc/apt/sources.list.d/*.sources 2>/dev/null \
  | awk '{print $2}' | grep -v -- '-security' | head -n 1)
if [ -z "$archive" ]; then
  archive=$(grep -h -E '^deb ' /etc/apt/sources.list 2>/dev/null | awk '{print $2}' | grep -v -- '-security' | head -n 1)
fi
[ -n "$archive" ] || { echo "setup: no Debian archive found in the apt sources" >&2; exit 1; }
echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $archive trixie main" > "$apt_dir/sources.list"
apt_opts=(
  -o "Dir::Etc::SourceList=$apt_dir/sources.list"
  -o "Dir::Etc::SourceParts=$apt_dir/parts"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
  -o "Debug::NoLocking=1"
)
apt-get "${apt_opts[@]}" update -qq
version=$juce_version
# Renders are promised the same bytes from build to build: another JUCE release is never taken
# in its place.
if ! apt-cache "${apt_opts[@]}" show "juce-modules-source=$version" >/dev/null 2>&1; then
  echo "setup: JUCE $juce_version is not in the archive; offered: $(apt-cache "${apt_opts[@]}" madison juce-modules-source \
    | awk -F'|' '{gsub(/ /,"",$2); printf "%s ", $2}')" >&2
  exit 1
fi
(cd "$apt_dir/debs" && rm -f ./*.deb && apt-get "${apt_opts[@]}" download -qq \
  "juce-modules-source=$version" "juce-modules-source-data=$version")
rm -rf "$juce_dir.tmp" && mkdir -p "$juce_dir.tmp"
for deb in "$apt_dir"/debs/*.deb; do dpkg -x "$deb" "$juce_dir.tmp"; done
echo "$version" > "$juce_dir.tmp/.version"
rm -rf "$juce_dir" && mv "$juce_dir.tmp" "$juce_dir"
echo "setup: JUCE $version in $juce_dir"
