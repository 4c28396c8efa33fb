// SPDX-License-Identifier: MIT
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <vector>

struct FLAC__StreamMetadata;

namespace render
{

/** Where the renderer's samples go, in the input's own format and with everything else the input
    carried. */
class RenderOutput
{
public:
    virtual ~RenderOutput() = default;
    /** Writes `frames` frames of `buffer` from `start` on; false when the write failed. */
    virtual bool write (const juce::AudioBuffer<float>& buffer, int start, int frames) = 0;
    /** Completes the file; false when that failed. Nothing may be written after it. */
    virtual bool finish() = 0;
};

/** How a WAV or AIFF file lays out its samples, and where the fields that count them are. */
struct ContainerLayout
{
    enum class Encoding
    {
        unsignedInt, // 8-bit WAV
        littleInt,
        bigInt,
        littleFloat,
        bigFloat
    };
    bool isWav = true, rf64 = false;
    Encoding encoding = Encoding::littleInt;
    int channels = 1, bits = 16;
    juce::int64 dataStart = 0;            // first byte of the samples
    juce::int64 dataChunkEnd = 0;         // where the chunk after the samples' chunk begins
    bool complete = true;                 // the data chunk ends inside the file: what follows is kept
    juce::int64 dataSizeField = -1;       // the data (or SSND) chunk's size field
    juce::int64 ssndExtra = 0;            // AIFF: offset and block size before the samples
    juce::int64 ds64Payload = -1;         // RF64: the 64-bit sizes
    juce::int64 factPayload = -1;         // WAV: the sample count of a "fact" chunk
    juce::int64 commFrames = -1;          // AIFF: the frame count in "COMM"
    std::vector<juce::int64> staleChunks; // chunks about the old samples (peaks, checksums): voided
};

/** The input file again, byte for byte, with its samples replaced: every chunk it holds (broadcast
    wave, iXML, cue points and their labels, loops, markers, text...) comes through as it was. Chunks
    that describe the old samples themselves (peak values, peak envelopes, checksums) become JUNK.
    Takes `stream`. */
std::unique_ptr<RenderOutput> makeContainerCopy (const juce::File& input, const ContainerLayout& layout,
                                                 std::unique_ptr<juce::OutputStream> stream);

/** FLAC through libFLAC: the input's bit depth, and its metadata blocks (Vorbis comments, cue
    sheet, pictures, application data) written back unchanged. Takes `stream`; null if the
    encoder refuses the format. */
std::unique_ptr<RenderOutput> makeFlacOutput (std::unique_ptr<juce::OutputStream> stream, double rate, int channels, int bits,
                                              const std::vector<FLAC__StreamMetadata*>& blocks);

/** Ogg Vorbis through libvorbisenc, at the input's nominal bit rate (or quality 0.5 where it names
    none), with the input's comments. Takes `stream`; null if the encoder refuses the format. */
std::unique_ptr<RenderOutput> makeVorbisOutput (std::unique_ptr<juce::OutputStream> stream, double rate, int channels, long nominalBitrate,
                                                const juce::StringArray& comments);
} // namespace render
