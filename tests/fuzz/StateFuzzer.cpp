// SPDX-License-Identifier: MIT
// libFuzzer: arbitrary bytes as a host's state block. Nothing may crash, hang or leak, and the
// processor must still process finite audio afterwards.

#include "FuzzSupport.h"
#include "tests/TestSupport.h"

#include <cstdlib>

namespace
{
LumAudioProcessor* processor = nullptr;
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fuzz::initialise();
    processor = test::makeProcessor (2, 48000.0, 256).release();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    processor->setStateInformation (data, (int) size);

    juce::MemoryBlock saved;
    processor->getStateInformation (saved);
    processor->setStateInformation (saved.getData(), (int) saved.getSize());

    auto block = test::noise (2, 256, 0.3f, (unsigned) size);
    juce::MidiBuffer midi;
    processor->processBlock (block, midi);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 256; ++i)
            if (! std::isfinite (block.getSample (c, i)))
                std::abort();
    return 0;
}
