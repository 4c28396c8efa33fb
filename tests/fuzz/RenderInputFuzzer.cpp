// SPDX-License-Identifier: MIT
// libFuzzer: arbitrary bytes as an audio file given to the renderer. Opening checks the format and
// the length; a file that passes is decoded a few blocks through the processor. Nothing may crash
// or hang.

#include "FuzzSupport.h"
#include "plugin/Channels.h"
#include "plugin/PluginProcessor.h"
#include "render/RenderInput.h"

#include <cstdlib>
#include <unistd.h>

namespace
{
LumAudioProcessor* processor = nullptr;
juce::File file;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fuzz::initialise();
    processor = new LumAudioProcessor();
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

    if (! prepareToPlayAs (*processor, input->channels, input->sampleRate, 512))
        std::abort(); // the checks let through a layout the plug-in refuses

    juce::AudioBuffer<float> buffer (input->channels, 512);
    juce::MidiBuffer midi;
    try
    {
        for (int b = 0; b < 16; ++b)
        {
            buffer.clear();
            const int n = input->read (buffer, 0, 512);
            processor->processBlock (buffer, midi);
            if (n < 512)
                break;
        }
    }
    catch (const render::InputError&)
    {
    }
    return 0;
}
