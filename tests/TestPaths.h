// SPDX-License-Identifier: MIT
#pragma once

/** Where this build put what the tests read and run. The build writes the definitions into a
    small file of its own (tests/CMakeLists.txt): the test files themselves then compile the same in
    every clone, and the compiler cache serves a second clone from the first one's results. */
namespace testPaths
{
extern const char* const stateSeeds;         // tests/fuzz/corpus/state
extern const char* const preferenceFindings; // tests/fuzz/corpus/preferences-findings
extern const char* const voicePowerGolden;   // dsp/voicepower/golden.bin
extern const char* const lv2States;          // tests/lv2-states: LV2 states saved by earlier releases
extern const char* const renderBinary;       // quelm-render
extern const char* const vst3Bundle;
extern const char* const lv2Bundle;
extern const char* const lv2StereoBundle; // empty where the stereo plug-in is not built
extern const char* const pictureDir;      // pictures of the window, for a person to look at
} // namespace testPaths
