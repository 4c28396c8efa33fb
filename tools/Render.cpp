// SPDX-License-Identifier: MIT
// quelm-render: runs audio files through ZA Quelm offline, as a host would, and writes the result
// aligned sample for sample with the input (the plug-in's latency removed).

#include "plugin/PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <cstdio>
#include <map>
#include <optional>

namespace
{
constexpr const char* usage = R"(usage: quelm-render [options] INPUT OUTPUT

Runs INPUT through ZA Quelm and writes OUTPUT in the input's format, channel count, sample rate
and bit depth. The plug-in's 2048-sample latency is removed, so OUTPUT lines up with INPUT sample
for sample and has the same length. WAV, AIFF, FLAC and Ogg Vorbis files of one or two channels
are read; OUTPUT must use an extension of the input's format.

options (values in the units the plug-in shows):
  --focus PCT        amount removed, 0 to 100          (default 50)
  --room SEC         room decay time, 0.2 to 3         (default 0.7)
  --start MS         delay before removal, 20 to 300   (default 130)
  --listen on|off    output what is removed            (default off)
  --in-gain DB       input gain, -24 to 24             (default 0)
  --trim DB          output gain, -12 to 12            (default 0)
  --gain-match on|off  keep the output as loud as the input (default off)
  --bypass on|off    latency-aligned bypass            (default off)
  --block N          host block size, 1 to 65536       (default 512)
  --quiet            no progress display
  --help             this text

Exit status: 0 on success, 1 on a usage error, 2 when a file cannot be read or written.
)";

struct Failure
{
    int code;
    juce::String message;
};

struct Options
{
    juce::File input, output;
    int blockSize = 512;
    bool quiet = false;
    std::map<juce::String, float> values; // parameter ID -> value in its own units
};

std::optional<float> parseNumber (const juce::String& text)
{
    auto t = text.trim();
    if (t.isEmpty())
        return std::nullopt;
    char* end = nullptr;
    const auto s = t.toStdString();
    const auto v = std::strtof (s.c_str(), &end);
    if (end == s.c_str() || *end != '\0' || ! std::isfinite (v))
        return std::nullopt;
    return v;
}

std::optional<float> parseSwitch (const juce::String& text)
{
    if (text == "on" || text == "1" || text == "true")
        return 1.0f;
    if (text == "off" || text == "0" || text == "false")
        return 0.0f;
    return std::nullopt;
}

Options parseArguments (const juce::StringArray& args)
{
    struct Flag
    {
        const char* id;
        bool isSwitch;
    };
    const std::map<juce::String, Flag> flags {
        { "--focus", { ID::amount, false } },       { "--room", { ID::room, false } },
        { "--start", { ID::start, false } },        { "--listen", { ID::listen, true } },
        { "--in-gain", { ID::inGain, false } },     { "--trim", { ID::trim, false } },
        { "--gain-match", { ID::gainMatch, true } }, { "--bypass", { ID::bypass, true } },
    };

    Options options;
    juce::StringArray positional;
    for (int i = 0; i < args.size(); ++i)
    {
        auto arg = args[i];
        juce::String value;
        const bool hasInlineValue = arg.startsWith ("--") && arg.contains ("=");
        if (hasInlineValue)
        {
            value = arg.fromFirstOccurrenceOf ("=", false, false);
            arg = arg.upToFirstOccurrenceOf ("=", false, false);
        }
        const auto takeValue = [&]() -> juce::String {
            if (hasInlineValue)
                return value;
            if (i + 1 >= args.size())
                throw Failure { 1, arg + " needs a value" };
            return args[++i];
        };

        if (arg == "--help" || arg == "-h")
            throw Failure { 0, usage };
        if (arg == "--quiet")
        {
            options.quiet = true;
        }
        else if (arg == "--block")
        {
            const auto text = takeValue();
            const auto v = parseNumber (text);
            if (! v || *v != std::floor (*v) || *v < 1.0f || *v > 65536.0f)
                throw Failure { 1, "--block must be a whole number from 1 to 65536, not '" + text + "'" };
            options.blockSize = (int) *v;
        }
        else if (auto f = flags.find (arg); f != flags.end())
        {
            const auto text = takeValue();
            const auto v = f->second.isSwitch ? parseSwitch (text) : parseNumber (text);
            if (! v)
                throw Failure { 1, arg + (f->second.isSwitch ? " takes on or off" : " takes a number") + ", not '" + text + "'" };
            options.values[f->second.id] = *v;
        }
        else if (arg.startsWith ("-") && arg.length() > 1)
        {
            throw Failure { 1, "unknown option " + arg + " (see --help)" };
        }
        else
        {
            positional.add (arg);
        }
    }

    if (positional.size() != 2)
        throw Failure { 1, "expected an input and an output file (see --help)" };
    options.input = juce::File::getCurrentWorkingDirectory().getChildFile (positional[0]);
    options.output = juce::File::getCurrentWorkingDirectory().getChildFile (positional[1]);
    return options;
}

void setParameters (LumAudioProcessor& processor, const std::map<juce::String, float>& values)
{
    for (const auto& [id, value] : values)
    {
        auto* param = processor.parameters.getParameter (id);
        const auto& range = param->getNormalisableRange();
        if (value < range.start || value > range.end)
            throw Failure { 1, param->getName (64) + " must lie between " + juce::String (range.start) + " and "
                                   + juce::String (range.end) + ", not " + juce::String (value) };
        param->setValueNotifyingHost (range.convertTo0to1 (value));
    }
}

void render (const Options& options)
{
    if (! options.input.existsAsFile())
        throw Failure { 2, "no such file: " + options.input.getFullPathName() };

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (options.input));
    if (reader == nullptr)
        throw Failure { 2, "cannot read " + options.input.getFullPathName() + ": not an audio file of a known format" };

    const int channels = (int) reader->numChannels;
    if (channels < 1 || channels > 2)
        throw Failure { 2, options.input.getFileName() + " has " + juce::String (channels)
                               + " channels; ZA Quelm takes mono or stereo" };
    if (reader->sampleRate <= 0.0 || reader->lengthInSamples < 0)
        throw Failure { 2, "cannot read " + options.input.getFullPathName() + ": bad header" };

    juce::AudioFormat* format = nullptr;
    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
        if (formats.getKnownFormat (i)->getFormatName() == reader->getFormatName())
            format = formats.getKnownFormat (i);
    if (format == nullptr || ! format->getFileExtensions().contains (options.output.getFileExtension(), true))
        throw Failure { 1, "the output must be a " + reader->getFormatName() + " like the input (extension "
                               + (format != nullptr ? format->getFileExtensions().joinIntoString (" or ") : juce::String ("?"))
                               + ")" };
    if (options.output == options.input)
        throw Failure { 1, "the output must not overwrite the input" };

    LumAudioProcessor processor;
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    if (! processor.setBusesLayout (layout))
        throw Failure { 2, "the plug-in refused the channel layout" };
    setParameters (processor, options.values);

    const auto rate = reader->sampleRate;
    const int block = options.blockSize;
    processor.setRateAndBufferSizeDetails (rate, block);
    processor.prepareToPlay (rate, block);
    const auto latency = (juce::int64) processor.getLatencySamples();

    // Written next to the output and moved into place only when complete, so a failure never
    // leaves a partial file under the output's name.
    juce::TemporaryFile temp (options.output);
    std::unique_ptr<juce::AudioFormatWriter> writer;
    {
        auto stream = temp.getFile().createOutputStream();
        if (stream == nullptr)
            throw Failure { 2, "cannot write " + options.output.getFullPathName() };
        const auto bits = (int) reader->bitsPerSample;
        auto depths = format->getPossibleBitDepths();
        const int depth = depths.contains (bits) ? bits : depths.isEmpty() ? 16 : depths.getLast();
        writer.reset (format->createWriterFor (stream.get(), rate, (unsigned) channels, depth, {}, 0));
        if (writer != nullptr)
            stream.release(); // the writer owns it now
        else
            throw Failure { 2, "cannot write " + reader->getFormatName() + " at " + juce::String (rate) + " Hz, "
                                   + juce::String (depth) + " bits" };
    }

    const auto length = reader->lengthInSamples;
    const auto total = length + latency; // feed silence at the end to flush the tail
    juce::AudioBuffer<float> buffer (channels, block);
    juce::MidiBuffer midi;
    juce::int64 fed = 0, written = 0;
    int shownPercent = -1;
    const bool showProgress = ! options.quiet && length > (juce::int64) (rate * 20.0);

    while (fed < total)
    {
        const int n = (int) std::min<juce::int64> (block, total - fed);
        buffer.setSize (channels, n, false, false, true);
        buffer.clear();
        if (fed < length)
        {
            const int toRead = (int) std::min<juce::int64> (n, length - fed);
            if (! reader->read (&buffer, 0, toRead, fed, true, channels > 1))
                throw Failure { 2, "read error in " + options.input.getFullPathName() };
        }
        processor.processBlock (buffer, midi);

        // The first `latency` output samples precede the input's first sample.
        const auto skip = (int) juce::jlimit<juce::int64> (0, n, latency - fed);
        const auto keep = (int) std::min<juce::int64> (n - skip, length - written);
        if (keep > 0)
        {
            if (! writer->writeFromAudioSampleBuffer (buffer, skip, keep))
                throw Failure { 2, "write error in " + options.output.getFullPathName() };
            written += keep;
        }
        fed += n;

        if (showProgress)
        {
            const auto percent = (int) (100 * fed / total);
            if (percent / 5 != shownPercent / 5)
            {
                std::fprintf (stderr, "\rquelm-render: %3d %%", percent);
                std::fflush (stderr);
                shownPercent = percent;
            }
        }
    }
    if (showProgress)
        std::fprintf (stderr, "\n");

    writer.reset(); // flushes and closes the stream
    if (! temp.overwriteTargetFileWithTemporary())
        throw Failure { 2, "cannot write " + options.output.getFullPathName() };
}
} // namespace

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juce; // the parameter tree needs a message manager
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    try
    {
        render (parseArguments (args));
        return 0;
    }
    catch (const Failure& failure)
    {
        std::fprintf (failure.code == 0 ? stdout : stderr, "%s%s\n", failure.code == 0 ? "" : "quelm-render: ",
                      failure.message.toRawUTF8());
        return failure.code;
    }
}
