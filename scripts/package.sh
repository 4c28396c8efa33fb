#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Packages what scripts/build.sh built, for Linux users, into dist/:
#   za-quelm_VERSION_amd64.deb                 (apt install ./dist/za-quelm_VERSION_amd64.deb)
#   za-quelm-VERSION-linux-x86_64.tar.gz       (the same files and an install script)
#   python3-quelm_VERSION_amd64.deb            (the Python module, import quelm, for the system's Python)
# The version is the build's own (quelm-render --version), set once in CMakeLists.txt. Two runs on
# the same commit write the same bytes: times come from the last commit (SOURCE_DATE_EPOCH),
# archives are sorted, owners are root.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build"
dist="$root/dist"
artefacts="$build/plugin/ZAQuelm_artefacts/Release"
stereo="$build/plugin/ZAQuelmStereo_artefacts/Release"
for f in "$artefacts/VST3/ZA Quelm.vst3" "$artefacts/LV2/ZA Quelm.lv2" "$stereo/LV2/ZA Quelm Stereo.lv2" \
  "$build/tools/quelm-render" "$build/tools/quelm-room" "$build/python/quelm/__init__.py"; do
  [ -e "$f" ] || { echo "package: $f is missing: run scripts/build.sh first" >&2; exit 1; }
done
for tool in dpkg-deb dpkg-shlibdeps; do
  command -v $tool > /dev/null || { echo "package: $tool is missing: run scripts/setup.sh" >&2; exit 1; }
done

version=$("$build/tools/quelm-render" --version | awk '{ print $2 }')
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "package: no version from quelm-render ($version)" >&2; exit 1; }
SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 0)
export SOURCE_DATE_EPOCH
export LC_ALL=C TZ=UTC
umask 022

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree=$work/deb

# The files, as installed under /usr.
install -d "$tree/usr/lib/vst3" "$tree/usr/lib/lv2" "$tree/usr/bin" "$tree/usr/share/man/man1" \
  "$tree/usr/share/doc/za-quelm"
cp -R "$artefacts/VST3/ZA Quelm.vst3" "$tree/usr/lib/vst3/"
cp -R "$artefacts/LV2/ZA Quelm.lv2" "$stereo/LV2/ZA Quelm Stereo.lv2" "$tree/usr/lib/lv2/"
install -m 755 "$build/tools/quelm-render" "$build/tools/quelm-room" "$tree/usr/bin/"
# What the build leaves beside the bundles' binaries is not for users (JUCE's VST3 manifest
# helper output is kept: hosts read it).
find "$tree/usr/lib" -type f \( -name '*.a' -o -name '*.pdb' \) -delete
chmod -R u=rwX,go=rX "$tree"
find "$tree/usr/lib" -type f -name '*.so' -exec chmod 644 {} +
while IFS= read -r -d '' binary; do
  strip --strip-unneeded --remove-section=.comment --remove-section=.note "$binary"
done < <(find "$tree/usr/bin" "$tree/usr/lib" -type f \( -name '*.so' -o -perm -u+x \) -print0)

date=$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y-%m-%d)
for page in quelm-render quelm-room; do
  sed -e "s/@VERSION@/$version/g" -e "s/@DATE@/$date/g" "$root/docs/man/$page.1" \
    | gzip -9n > "$tree/usr/share/man/man1/$page.1.gz"
done
sed -e "s/@VERSION@/$version/g" -e "s/@DATE@/$(date -u -R -d "@$SOURCE_DATE_EPOCH")/g" "$root/docs/changelog" \
  | gzip -9n > "$tree/usr/share/doc/za-quelm/changelog.gz"

# The copyright file: ours, and JUCE's as Debian's JUCE package states it (its paths under juce/,
# its packaging's own paragraph left out), with the full texts of the licences.
juce_copyright="$root/.deps/juce/usr/share/doc/juce-modules-source/copyright"
[ -f "$juce_copyright" ] || { echo "package: $juce_copyright is missing: run scripts/setup.sh" >&2; exit 1; }
{
  cat <<'TEXT'
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ZA Quelm
Upstream-Contact: Zarnet Audio <packages@zarnet.audio>
Source: https://zarnet.audio
Comment: The plug-ins and the tools are built from ZA Quelm's own source with the JUCE framework
 (Debian's juce-modules-source) compiled in. The paragraphs under juce/ are JUCE's own, as
 Debian's package of it gives them.

Files: *
Copyright: 2026 Zarnet Audio
License: Expat

TEXT
  awk '
    BEGIN { RS = ""; ORS = "\n\n" }
    NR == 1 { next }                                    # JUCE'"'"'s header paragraph
    /^Files:[ \n]*debian\// { next }                    # its packaging
    /^Files:/ {
      n = split($0, lines, "\n"); out = ""; infiles = 1
      for (i = 1; i <= n; i++) {
        line = lines[i]
        if (i > 1 && line !~ /^ /) infiles = 0
        if (infiles) {
          prefix = (i == 1) ? "Files:" : ""
          rest = (i == 1) ? substr(line, 7) : line
          m = split(rest, paths, " "); rest = ""
          for (k = 1; k <= m; k++) rest = rest " juce/" paths[k]
          line = prefix rest
        }
        out = out (i > 1 ? "\n" : "") line
      }
      print out; next
    }
    { print }
  ' "$juce_copyright"
  cat <<'TEXT'
License: Expat
 Permission is hereby granted, free of charge, to any person obtaining a copy of this software
 and associated documentation files (the "Software"), to deal in the Software without
 restriction, including without limitation the rights to use, copy, modify, merge, publish,
 distribute, sublicense, and/or sell copies of the Software, and to permit persons to whom the
 Software is furnished to do so, subject to the following conditions:
 .
 The above copyright notice and this permission notice shall be included in all copies or
 substantial portions of the Software.
 .
 THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED, INCLUDING
 BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY, FITNESS FOR A PARTICULAR PURPOSE AND
 NONINFRINGEMENT. IN NO EVENT SHALL THE AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM,
 DAMAGES OR OTHER LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM,
 OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE SOFTWARE.
TEXT
} > "$tree/usr/share/doc/za-quelm/copyright"

# The package's control data: dependencies from the binaries themselves.
mkdir -p "$work/shlibs/debian" "$tree/DEBIAN"
printf 'Source: za-quelm\n\nPackage: za-quelm\nArchitecture: amd64\n' > "$work/shlibs/debian/control"
mapfile -d '' binaries < <(find "$tree/usr/bin" "$tree/usr/lib" -type f \( -name '*.so' -o -perm -u+x \) -print0 | sort -z)
depends=$(cd "$work/shlibs" && dpkg-shlibdeps -O --ignore-missing-info "${binaries[@]}" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || { echo "package: dpkg-shlibdeps found no dependencies" >&2; exit 1; }
size=$(du -sk --apparent-size "$tree/usr" | cut -f1)
cat > "$tree/DEBIAN/control" <<TEXT
Package: za-quelm
Version: $version
Architecture: amd64
Maintainer: Zarnet Audio <packages@zarnet.audio>
Installed-Size: $size
Depends: $depends
Recommends: libfftw3-single3
Section: sound
Priority: optional
Homepage: https://zarnet.audio
Description: take the room out of a recorded voice (VST3 and LV2 plug-in)
 ZA Quelm estimates, frame by frame, how much of what is heard is the late
 reverberant tail of a room and turns it down, so a voice recorded in a
 reverberant room sounds closer and leaner. Four controls: Focus (how much
 is removed), Room (how long the room rings; the plug-in hears it from the
 audio and offers it with one click), Start (how soon after a sound the
 removal starts) and Listen (hear what is removed). Input and output gain,
 gain match, a latency-aligned bypass, sample or true-peak meters, light
 and dark themes.
 .
 This package holds the VST3 plug-in, the LV2 plug-ins (mono and stereo)
 and two command-line tools: quelm-render, which runs audio files through
 the plug-in offline keeping their metadata, and quelm-room, which puts a
 recording into a synthetic room or estimates the room of a recording.
 The FFTW library, where installed, makes the plug-in faster.
TEXT
(cd "$tree" && find usr -type f -print0 | sort -z | xargs -0 md5sum) > "$tree/DEBIAN/md5sums"
chmod 644 "$tree/DEBIAN/control" "$tree/DEBIAN/md5sums"
find "$tree" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

mkdir -p "$dist"
deb="$dist/za-quelm_${version}_amd64.deb"
dpkg-deb --root-owner-group -Zxz -z9 --build "$tree" "$deb" > /dev/null

# The Python module in a package of its own, as Debian keeps Python modules, for the Python
# it was built for (its extension is named for that version).
pytree=$work/python3
module=$(find "$build/python/quelm" -maxdepth 1 -name '_quelm.cpython-*.so' | head -n 1)
[ -n "$module" ] || { echo "package: the Python module is missing: run scripts/build.sh first" >&2; exit 1; }
pyversion=$(/usr/bin/python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])')
site=$pytree/usr/lib/python3/dist-packages/quelm
install -d "$site" "$pytree/usr/share/doc/python3-quelm" "$pytree/DEBIAN"
install -m 644 "$build/python/quelm/__init__.py" "$build/python/quelm/__init__.pyi" "$build/python/quelm/py.typed" "$site/"
install -m 644 "$module" "$site/"
strip --strip-unneeded --remove-section=.comment --remove-section=.note "$site/$(basename "$module")"
cp "$tree/usr/share/doc/za-quelm/copyright" "$pytree/usr/share/doc/python3-quelm/copyright"
cp "$tree/usr/share/doc/za-quelm/changelog.gz" "$pytree/usr/share/doc/python3-quelm/changelog.gz"
chmod -R u=rwX,go=rX "$pytree"
printf 'Source: za-quelm\n\nPackage: python3-quelm\nArchitecture: amd64\n' > "$work/shlibs/debian/control"
pydepends=$(cd "$work/shlibs" && dpkg-shlibdeps -O --ignore-missing-info "$site/$(basename "$module")" 2>/dev/null \
  | sed -n 's/^shlibs:Depends=//p')
[ -n "$pydepends" ] || { echo "package: dpkg-shlibdeps found no dependencies of the module" >&2; exit 1; }
next=$(/usr/bin/python3 -c 'import sys; print("%d.%d" % (sys.version_info[0], sys.version_info[1] + 1))')
cat > "$pytree/DEBIAN/control" <<TEXT
Package: python3-quelm
Source: za-quelm
Version: $version
Architecture: amd64
Maintainer: Zarnet Audio <packages@zarnet.audio>
Installed-Size: $(du -sk --apparent-size "$pytree/usr" | cut -f1)
Depends: $pydepends, python3 (>= $pyversion), python3 (<< $next), python3-numpy
Recommends: libfftw3-single3
Suggests: python3-distributed
Section: python
Priority: optional
Homepage: https://zarnet.audio
Description: take the room out of a recorded voice (Python module)
 ZA Quelm estimates, frame by frame, how much of what is heard is the late
 reverberant tail of a room and turns it down. This package holds its
 engines for Python: import quelm, then quelm.dereverb(audio, rate) on a
 numpy array, quelm.Processor for streams, quelm.estimate_room for the
 room's decay time and quelm.render_file for audio files as the quelm-render
 tool renders them. The samples are those the plug-in and quelm-render
 give, to the bit.
TEXT
(cd "$pytree" && find usr -type f -print0 | sort -z | xargs -0 md5sum) > "$pytree/DEBIAN/md5sums"
chmod 644 "$pytree/DEBIAN/control" "$pytree/DEBIAN/md5sums"
find "$pytree" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
pydeb="$dist/python3-quelm_${version}_amd64.deb"
dpkg-deb --root-owner-group -Zxz -z9 --build "$pytree" "$pydeb" > /dev/null

# The tarball: the same files under one folder, with an install script.
name="za-quelm-$version-linux-x86_64"
folder=$work/tar/$name
mkdir -p "$folder"
cp -R "$tree/usr/." "$folder/"
install -m 755 "$root/scripts/tarball-install.sh" "$folder/install.sh"
find "$folder" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
tarball="$dist/$name.tar.gz"
tar --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner --format=gnu \
  -C "$work/tar" -cf - "$name" | gzip -9n > "$tarball"

echo "$deb"
echo "$tarball"
echo "$pydeb"
