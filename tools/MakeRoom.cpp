// SPDX-License-Identifier: MIT
// quelm-room: puts a dry recording into a synthetic room (exponential decay with a known T60), for
// demos and listening tests; with --estimate, tells the reverberation time of recordings.

#include "eval/SyntheticRoom.h"
#include "family/Numbers.h"
#include "render/RoomFromFile.h"
#include "render/Utf8.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace
{
/** Prints each file's estimate; 0 when every file had one. */
int estimateFiles (const juce::StringArray& files)
{
    // An empty list starts at 1 and the loop below then has nothing to visit, so the usage error
    // is the status returned.
    int status = files.isEmpty() ? 1 : 0;
    if (files.isEmpty())
        std::fprintf (stderr, "quelm-room: --estimate needs at least one file\n");
    for (const auto& name : files)
    {
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (name);
        try
        {
            const auto estimate = render::estimateRoom (file);
            if (estimate.seconds)
                std::printf ("%s\t%.2f\n", name.toRawUTF8(), *estimate.seconds);
            else
            {
                // The dash goes to standard output so that the table keeps a row for this file.
                // The reason goes to standard error, out of the way of a script that reads the
                // tab-separated rows.
                std::printf ("%s\t-\n", name.toRawUTF8());
                std::fprintf (stderr, "quelm-room: %s: not enough decaying sound to hear the room (%s)\n", name.toRawUTF8(),
                              estimate.why.toRawUTF8());
                status = std::max (status, 3);
            }
        }
        catch (const render::InputError& e)
        {
            std::fprintf (stderr, "quelm-room: %s\n", e.message.toRawUTF8());
            status = 2;
        }
        // Pushes the row out before the next file is read, so that a reader on a pipe sees results
        // as they come.
        std::fflush (stdout);
    }
    return status;
}

/** The whole argument as a number; NaN (refused below) where it is not one. */
double wholeNumber (const char* text)
{
    const auto v = family::readNumber (text);
    return v ? *v : std::nan ("");
}
} // namespace

int main (int argc, char* argv[])
{
    // Runs before any argument becomes a juce::String. The index counts from argv + 1, hence the +
    // 1 when it is shown: index 0 is argument 1.
    if (const int bad = render::firstArgumentNotUtf8 (argc - 1, argv + 1); bad >= 0)
    {
        std::fprintf (stderr, "quelm-room: argument %d is not UTF-8 text\n", bad + 1);
        return 1;
    }
    // Recognised as the first argument alone; further along, the loop below treats it as an
    // unknown option and prints the usage with status 1.
    if (argc > 1 && juce::String (argv[1]) == "--estimate")
    {
        juce::StringArray files;
        for (int i = 2; i < argc; ++i)
            files.add (juce::String::fromUTF8 (argv[i]));
        return estimateFiles (files);
    }
    double t60 = 0.8, drr = 1.0;
    juce::StringArray files;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        // An option that stands last has no value to take, fails this test and ends in the usage
        // branch below, since it starts with a dash.
        if ((arg == "--t60" || arg == "--drr") && i + 1 < argc)
            (arg == "--t60" ? t60 : drr) = wholeNumber (argv[++i]);
        else if (arg == "--version")
        {
            std::printf ("quelm-room " QUELM_VERSION "\n");
            return 0;
        }
        else if (arg == "--help" || arg.startsWith ("-"))
        {
            std::printf ("usage: quelm-room [--t60 SECONDS] [--drr RATIO] INPUT.wav OUTPUT.wav\n"
                         "       quelm-room --estimate FILE...\n"
                         "       quelm-room --help | --version\n"
                         "Convolves a mono or stereo WAV with a synthetic room whose energy falls by 60 dB\n"
                         "in T60 seconds (default 0.8); RATIO is the direct-to-reverberant energy (default 1).\n"
                         "Writes 24-bit WAV, peak-normalised to -1 dBFS, with the tail kept.\n"
                         "--estimate prints, for each audio file, its path, a tab and the room's T60 in seconds\n"
                         "estimated from the recording, or '-' where it holds too little decaying sound (exit\n"
                         "status 3); unreadable files are refused (exit status 2).\n");
            return arg == "--help" ? 0 : 1;
        }
        else
            files.add (arg);
    }
    // The ranges are written as negated conditions because each comparison with NaN is false:
    // "--t60 abc" gives NaN, fails t60 >= 0.05 and is refused. Written as t60 < 0.05 || t60 >
    // 10.0, it would pass.
    if (files.size() != 2 || ! (t60 >= 0.05 && t60 <= 10.0) || ! (drr > 0.0 && std::isfinite (drr)))
    {
        std::fprintf (stderr, "quelm-room: expected INPUT OUTPUT, T60 0.05 to 10 s and a positive ratio (see --help)\n");
        return 1;
    }

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    juce::WavAudioFormat wav;
    // The reader takes over the released stream; the true has the stream deleted if the header
    // cannot be understood.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (cwd.getChildFile (files[0]).createInputStream().release(), true));
    if (reader == nullptr || reader->numChannels < 1 || reader->numChannels > 2)
    {
        std::fprintf (stderr, "quelm-room: %s is not a mono or stereo WAV file\n", files[0].toRawUTF8());
        return 2;
    }

    const int channels = (int) reader->numChannels;
    const int length = (int) reader->lengthInSamples;
    juce::AudioBuffer<float> dry (channels, length);
    reader->read (&dry, 0, length, 0, true, true);

    const auto ir = room::impulseResponse (reader->sampleRate, t60, drr);
    // Longer than the input by the whole impulse response, which is also the last argument given
    // to convolve below. The two lengths belong together: copyFrom needs space for all of y.
    juce::AudioBuffer<float> wet (channels, length + (int) ir.size());
    for (int c = 0; c < channels; ++c)
    {
        std::vector<float> x (dry.getReadPointer (c), dry.getReadPointer (c) + length);
        const auto y = room::convolve (x, ir, ir.size());
        wet.copyFrom (c, 0, y.data(), (int) y.size());
    }
    // One peak over all channels gives one gain, so the balance between left and right stays as it
    // was. A peak of 0.5 gives a gain of 1.782; silence is left alone, as it would divide by zero.
    const auto peak = wet.getMagnitude (0, wet.getNumSamples());
    if (peak > 0.0f)
        wet.applyGain (0.891f / peak);

    const auto out = cwd.getChildFile (files[1]);
    // JUCE opens an existing file for appending, so an old output has to go first or the new WAV
    // would follow its bytes.
    out.deleteFile();
    auto stream = out.createOutputStream();
    std::unique_ptr<juce::AudioFormatWriter> writer (
        stream != nullptr ? wav.createWriterFor (stream.get(), reader->sampleRate, (unsigned) channels, 24, {}, 0) : nullptr);
    if (writer == nullptr)
    {
        std::fprintf (stderr, "quelm-room: cannot write %s\n", files[1].toRawUTF8());
        return 2;
    }
    // A writer that was created owns the stream and deletes it, so the pointer must let go here.
    // Releasing before the null check would leak the stream when no writer could be made.
    stream.release();
    return writer->writeFromAudioSampleBuffer (wet, 0, wet.getNumSamples()) ? 0 : 2;
}
