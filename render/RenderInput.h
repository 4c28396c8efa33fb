// SPDX-License-Identifier: MIT
#pragma once

#include "RenderOutput.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace render
{

/** A refusal or a failure of one input, said in one line. */
struct InputError
{
    juce::String message;
};

/** One audio file opened for rendering. Its format is checked before anything is prepared or
    written, and it yields the frames really present, whatever its header claims: a WAV or AIFF
    data chunk longer than the file is cut to the file, and FLAC and Ogg Vorbis end where their
    decoder runs out of frames. */
class RenderInput
{
public:
    enum class Kind
    {
        wav,
        aiff,
        flac,
        vorbis
    };

    virtual ~RenderInput() = default;

    /** Opens `file`, recognised by its content. Throws InputError; notes what it forgave in
        `warnings`. */
    static std::unique_ptr<RenderInput> open (const juce::File& file, juce::StringArray& warnings);

    /** Decodes up to `frames` frames into `dest` from `offset` on; returns how many, fewer only at
        the end and 0 after it. Throws InputError when the data is corrupt or cannot be read. */
    virtual int read (juce::AudioBuffer<float>& dest, int offset, int frames) = 0;

    /** The framework's format of this kind (its name and file extensions). */
    std::unique_ptr<juce::AudioFormat> createFormat() const;

    /** Where the rendered samples go: the input's format, rate, channels and sample encoding, with
        the metadata it carries. Takes `stream`; null if it cannot be written. */
    virtual std::unique_ptr<RenderOutput> createOutput (std::unique_ptr<juce::OutputStream> stream) const = 0;

    Kind kind = Kind::wav;
    double sampleRate = 0.0;
    int channels = 0;
    int bitsPerSample = 0;
    /** Frames expected, for progress only: the file's own count where it can be checked against the
        data (WAV, AIFF), else the stream header's claim bounded by the file's size, or -1. */
    juce::int64 expectedLength = -1;
    /** Frames the stream's header claims (0 where it says nothing). */
    juce::int64 claimedLength = 0;

    /** Lowest and highest sample rates accepted. */
    static constexpr double minRate = 8000.0, maxRate = 768000.0;
};
} // namespace render
