// SPDX-License-Identifier: MIT
// libFuzzer: arbitrary bytes as an audio file given to the renderer. Opening checks the format and
// the length; a file that passes is decoded a few blocks through the plug-in's chain, as the
// renderer plays it (no processor, no window). Nothing may crash or hang.

#include "FuzzSupport.h"
#include "plugin/core/Chain.h"
#include "render/RenderInput.h"

#include <cstdlib>
#include <unistd.h>

namespace
{
core::ParameterValues* parameters = nullptr;
core::Chain* chain = nullptr;
juce::File file;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fuzz::initialise();
    parameters = new core::ParameterValues();
    chain = new core::Chain (parameters->lookup());
    file = juce::File (juce::String (fuzz::privateFolder().string())).getChildFile ("input"); // removed with it
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    file.replaceWithData (data, size);
    juce::StringArray warnings;
    std::unique_ptr<render::RenderInput> input;
    try
    {
        input = render::RenderInput::open (file, warnings);
    }
    catch (const render::InputError&)
    {
        return 0;
    }

    if (input->channels != 1 && input->channels != 2)
        std::abort(); // the checks let through a layout the plug-in refuses
    chain->prepare (input->sampleRate);

    juce::AudioBuffer<float> buffer (input->channels, 512);
    juce::MidiBuffer midi;
    try
    {
        for (int b = 0; b < 16; ++b)
        {
            buffer.clear();
            const int n = input->read (buffer, 0, 512);
            chain->process (buffer, midi, input->channels, core::Chain::latencySamples);
            if (n < 512)
                break;
        }
    }
    catch (const render::InputError&)
    {
    }
    return 0;
}
