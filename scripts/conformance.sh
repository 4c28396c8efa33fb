#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The format owner's conformance suite and pluginval, run against the freshly built bundles:
#  - Steinberg's VST3 validator, extended suite (-e): every test must pass;
#  - pluginval at strictness level 10 in a virtual X server, editor tests included, on the VST3
#    bundle (with the validator above as its external VST3 validator) and on the LV2 bundle.
# Both are built once from the source archives in ../shared/vendor (QUELM_VENDOR to override) into
# build/conformance; later runs reuse them. Where the archives are absent the stage is skipped.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
vendor=${QUELM_VENDOR:-$root/../shared/vendor}
sdk_archive=$vendor/vst3sdk-3.7.12_build_20.tar.gz
pluginval_archive=$vendor/pluginval-1.0.3.tar.gz
if [ ! -f "$sdk_archive" ] || [ ! -f "$pluginval_archive" ]; then
  echo "conformance: skipped: the validators' source archives are not in $vendor"
  exit 0
fi

build=${1:-$root/build}
bundle="$build/plugin/ZAQuelm_artefacts/Release/VST3/ZA Quelm.vst3"
lv2_bundle="$build/plugin/ZAQuelm_artefacts/Release/LV2/ZA Quelm.lv2"
lv2_stereo="$build/plugin/ZAQuelmStereo_artefacts/Release/LV2/ZA Quelm Stereo.lv2"
for b in "$bundle" "$lv2_bundle" "$lv2_stereo"; do
  [ -d "$b" ] || { echo "conformance: no bundle at $b: build it first" >&2; exit 1; }
done
work=$build/conformance
mkdir -p "$work"
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1 CCACHE_DEPEND=1 # as scripts/configure.sh
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

unpack() { # archive, folder
  if [ ! -d "$2" ]; then
    rm -rf "$2.tmp" && mkdir -p "$2.tmp"
    tar -xzf "$1" -C "$2.tmp" --strip-components=1
    mv "$2.tmp" "$2"
  fi
}

validator=$work/vst3sdk-build/bin/Release/validator
if [ ! -x "$validator" ]; then
  echo "== building the VST3 validator"
  unpack "$sdk_archive" "$work/vst3sdk"
  cmake -S "$work/vst3sdk" -B "$work/vst3sdk-build" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" \
    -DSMTG_ENABLE_VSTGUI_SUPPORT=OFF -DSMTG_ENABLE_VST3_PLUGIN_EXAMPLES=OFF \
    -DSMTG_ENABLE_VST3_HOSTING_EXAMPLES=OFF -DSMTG_RUN_VST_VALIDATOR=OFF > "$work/vst3sdk-configure.log"
  cmake --build "$work/vst3sdk-build" --target validator > "$work/vst3sdk-build.log" \
    || { tail -n 30 "$work/vst3sdk-build.log"; exit 1; }
fi

pluginval=$work/pluginval-build/pluginval_artefacts/Release/pluginval
# (An earlier build without LV2 hosting is built again.)
if [ ! -x "$pluginval" ] || [ ! -f "$work/pluginval-build/hosts-lv2" ]; then
  echo "== building pluginval against the project's JUCE"
  unpack "$pluginval_archive" "$work/pluginval"
  # A test tool: optimised lightly, which halves its build (its own copy of the framework) and
  # changes nothing it checks; the plug-ins it loads are the release bundles.
  cmake -S "$work/pluginval" -B "$work/pluginval-build" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" \
    -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O1 -DNDEBUG" \
    -DPLUGINVAL_FETCH_JUCE=OFF -DQUELM_JUCE_ROOT="$root/.deps/juce/usr" -DQUELM_NO_CCACHE=ON \
    -DCMAKE_PROJECT_pluginval_INCLUDE="$root/cmake/ConformanceJuce.cmake" > "$work/pluginval-configure.log"
  cmake --build "$work/pluginval-build" --target pluginval > "$work/pluginval-build.log" \
    || { tail -n 30 "$work/pluginval-build.log"; exit 1; }
  touch "$work/pluginval-build/hosts-lv2"
fi

# pluginval hands its external validator the plug-in's .so inside the bundle; the SDK's validator
# wants the bundle folder.
wrapper=$work/vst3-validator
cat > "$wrapper" <<WRAPPER
#!/usr/bin/env bash
args=()
for a in "\$@"; do
  [[ \$a == *.vst3/Contents/*/*.so ]] && a=\${a%%.vst3/*}.vst3
  args+=("\$a")
done
exec "$validator" "\${args[@]}"
WRAPPER
chmod +x "$wrapper"

failed=0
echo "== VST3 validator, extended suite"
if "$validator" -e "$bundle" > "$work/validator.log" 2>&1; then :; else failed=1; fi
grep -E '^\s*\[(Failed|FAILED)\]|ERROR|Failed' "$work/validator.log" | head -n 40 || true
grep -E 'Result:' "$work/validator.log" | tail -n 1
grep -q -E 'Result: [0-9]+ tests passed, 0 tests failed' "$work/validator.log" || failed=1

for format in VST3 LV2 LV2-stereo; do
  echo "== pluginval, strictness level 10, $format"
  case $format in
    VST3) target=$bundle extra=(--vst3validator "$wrapper") log=$work/pluginval.log ;;
    LV2) target=$lv2_bundle extra=() log=$work/pluginval-lv2.log ;;
    LV2-stereo) target=$lv2_stereo extra=() log=$work/pluginval-lv2-stereo.log ;;
  esac
  if xvfb-run -a -s "-screen 0 1280x1024x24" "$pluginval" --strictness-level 10 "${extra[@]}" \
      --output-dir "$work" --validate "$target" > "$log" 2>&1; then :; else
    failed=1
    grep -E -i 'FAILED|!!!|error' "$log" | head -n 40 || true
  fi
  tail -n 3 "$log"
done

if [ $failed -ne 0 ]; then
  echo "conformance: FAILED (logs in $work)"
  exit 1
fi
echo "conformance: the validator and pluginval pass (VST3, LV2 mono and stereo)"
