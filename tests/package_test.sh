#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The release files as a user gets them (scripts/package.sh, run twice here): the same bytes both
# times, lintian without errors or warnings, the package's contents unpacked into a temporary
# root (never installed on this machine) working there, and the tarball's install script into a
# temporary prefix and out again.
# Usage: package_test.sh BUILD_DIR
set -u
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

bash "$root/scripts/package.sh" > "$work/first.txt" || { echo "package.sh failed"; exit 1; }
deb=$(grep '/za-quelm_.*\.deb$' "$work/first.txt") tarball=$(grep '\.tar\.gz$' "$work/first.txt")
pydeb=$(grep '/python3-quelm_.*\.deb$' "$work/first.txt")
first=$(sha256sum "$deb" "$tarball" "$pydeb" | cut -d' ' -f1)
bash "$root/scripts/package.sh" > /dev/null
second=$(sha256sum "$deb" "$tarball" "$pydeb" | cut -d' ' -f1)
check "built twice, the same bytes" [ "$first" = "$second" ]
sha256sum "$deb" "$tarball" "$pydeb" | sed "s|$root/||"
version=$("$build/tools/quelm-render" --version | awk '{ print $2 }')
check "named by the version $version" [ "$(basename "$deb")" = "za-quelm_${version}_amd64.deb" ]
check "the tarball too" [ "$(basename "$tarball")" = "za-quelm-$version-linux-x86_64.tar.gz" ]
check "and the Python module's package" [ "$(basename "$pydeb")" = "python3-quelm_${version}_amd64.deb" ]

if command -v lintian > /dev/null; then
  # lintian leaves its caches in the temporary directory: this test's own.
  TMPDIR=$work lintian --fail-on error,warning "$deb" "$pydeb" > "$work/lintian.txt" 2>&1; status=$?
  grep -E '^[EW]: ' "$work/lintian.txt"
  check "lintian: no errors, no warnings (status $status)" [ $status -eq 0 -a -z "$(grep -E '^[EW]: ' "$work/lintian.txt")" ]
else
  echo "lintian is not installed (Debian package lintian): run scripts/setup.sh"
  exit 1
fi

# The package's files in a root of their own.
rootfs=$work/root
dpkg-deb -x "$deb" "$rootfs"
check "quelm-render --version" [ "$("$rootfs/usr/bin/quelm-render" --version)" = "quelm-render $version" ]
check "quelm-room --version" [ "$("$rootfs/usr/bin/quelm-room" --version)" = "quelm-room $version" ]
sox -n -r 48000 -b 24 "$work/tone.wav" synth 1 sine 440 vol 0.3 2> /dev/null
"$rootfs/usr/bin/quelm-render" --quiet "$work/tone.wav" "$work/out.wav"; status=$?
check "the packaged quelm-render renders a file (status $status)" [ $status -eq 0 -a -s "$work/out.wav" ]
for page in quelm-render quelm-room; do
  warnings=$( { zcat "$rootfs/usr/share/man/man1/$page.1.gz" | groff -ww -man -Tutf8 -z; \
                zcat "$rootfs/usr/share/man/man1/$page.1.gz" | mandoc -T lint -W warning; } 2>&1)
  check "man page $page: no warnings" [ -z "$warnings" ]
  [ -z "$warnings" ] || echo "$warnings"
  check "man -l renders $page" [ -n "$(MANWIDTH=80 man -l "$rootfs/usr/share/man/man1/$page.1.gz" 2>/dev/null | grep -F -- '--version')" ]
done
check "the copyright file is machine-readable" grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$rootfs/usr/share/doc/za-quelm/copyright"
bundle="$rootfs/usr/lib/vst3/ZA Quelm.vst3"
QUELM_TEST_VST3_BUNDLE="$bundle" xvfb-run -a -s "-screen 0 1280x1024x24" \
  "$build/tests/quelm_host_tests_artefacts/Release/quelm_host_tests" --gtest_filter='Bundle.*:HostedPlugin.*' \
  > "$work/host.txt" 2>&1; status=$?
check "the packaged VST3 bundle passes the host-level tests (status $status)" [ $status -eq 0 ]
[ $status -eq 0 ] || tail -n 30 "$work/host.txt"

# The Python module's package, unpacked: the system's Python imports it and renders with it.
pyroot=$work/pyroot
dpkg-deb -x "$pydeb" "$pyroot"
said=$(PYTHONPATH="$pyroot/usr/lib/python3/dist-packages" /usr/bin/python3 -c '
import numpy as np, quelm
out = quelm.dereverb(np.sin(np.arange(48000) * 0.06).astype(np.float32), 48000, engine="predict")
print(quelm.__version__, quelm.__file__, out.shape, bool(np.isfinite(out).all()))' 2>&1)
check "the packaged module imports and renders ($said)" [ "$said" = "$version $pyroot/usr/lib/python3/dist-packages/quelm/__init__.py (48000,) True" ]

# The tarball: its install script into a prefix and out again.
tar -xzf "$tarball" -C "$work"
folder=$work/$(basename "$tarball" .tar.gz)
prefix=$work/prefix
mkdir "$prefix"
"$folder/install.sh" --prefix "$prefix" > /dev/null
check "installed: the VST3 bundle" [ -f "$prefix/lib/vst3/ZA Quelm.vst3/Contents/x86_64-linux/ZA Quelm.so" ]
check "installed: both LV2 bundles" [ -f "$prefix/lib/lv2/ZA Quelm.lv2/dsp.ttl" -a -f "$prefix/lib/lv2/ZA Quelm Stereo.lv2/dsp.ttl" ]
check "installed: the tools run" [ "$("$prefix/bin/quelm-room" --version)" = "quelm-room $version" ]
check "installed: the man pages" [ -f "$prefix/share/man/man1/quelm-render.1.gz" ]
"$folder/install.sh" --prefix "$prefix" --uninstall > /dev/null
check "uninstall leaves nothing" [ -z "$(ls -A "$prefix")" ]
fakehome=$work/home
mkdir "$fakehome"
HOME=$fakehome "$folder/install.sh" > /dev/null
check "per user: ~/.vst3, ~/.lv2, ~/.local/bin" [ -d "$fakehome/.vst3/ZA Quelm.vst3" -a -d "$fakehome/.lv2/ZA Quelm.lv2" -a -x "$fakehome/.local/bin/quelm-render" ]
HOME=$fakehome "$folder/install.sh" --uninstall > /dev/null
check "per user, uninstalled: nothing left" [ -z "$(ls -A "$fakehome")" ]

echo "package: $(du -k "$deb" | cut -f1) KiB, $(dpkg-deb -c "$deb" | grep -c -v '/$') files"
finish
