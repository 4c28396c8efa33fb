// SPDX-License-Identifier: MIT
#pragma once

// Dry material for the measuring tools: any file the framework reads, mixed to mono and brought
// to the rate the tool runs at.

#include "Measures.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <vector>

namespace bench
{
/** The file's channels mixed to mono at `rate` (where its own rate differs, by the measures' own
    resampler, which leaves no images of a narrow-band recording above its Nyquist frequency), or
    nothing where it cannot be read. */
inline std::vector<float> readMono (const juce::File& file, double rate)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr || reader->lengthInSamples <= 0 || reader->lengthInSamples > (1 << 28))
        return {};
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    std::vector<float> mono ((size_t) buffer.getNumSamples());
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            mono[(size_t) i] += buffer.getSample (c, i) / (float) buffer.getNumChannels();
    if (std::abs (reader->sampleRate - rate) < 1.0)
        return mono;
    return measures::resample (mono, reader->sampleRate, rate);
}
} // namespace bench
