// SPDX-License-Identifier: MIT
// quelm_quality: how much of a room an engine takes out, in the figures de-reverberation tools are
// compared by (eval/Measures.h: CD, LLR, FWSegSNR, STOI, SRMR, DRR). Dry material (WAV files given,
// such as scripts/speech-set.sh makes, or synthetic syllables) goes through exponential and
// image-source rooms; for the reverberant input and the processed output, each against the dry
// reference, it prints the measures, and then their means per T60 and over all rooms.
// Every dry signal gets a -70 dBFS white noise floor, as a real recording has.
//
// Two engines, the plug-in's own: `--engine classic` (the default) and `--engine predict`
// (dsp/PredictionEngine.h), each with Focus, Room and Start as the plug-in maps them. `--process IN OUT`
// writes what an engine makes of a file instead, aligned with it. With --room-auto, each room is
// also processed by the product's engine with Room from the blind estimate of the reverberant
// signal, as `quelm-render --room auto` does, and what that costs against Room = T60 is summed
// up. `quelm_quality --help` lists the options.

#include "dsp/OfflinePrediction.h"
#include "dsp/PredictionEngine.h"
#include "dsp/RoomEstimator.h"
#include "eval/Measures.h"
#include "eval/MonoFile.h"
#include "eval/ShoeboxRoom.h"
#include "eval/SyntheticRoom.h"
#include "eval/VoiceLike.h"
#include "plugin/core/Chain.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <numeric>

namespace
{
using measures::Signal;

// Everything the command line can set. Many fields hold a value outside their own valid range to
// mean "not given", and predictionSettings() or runEngine() then falls back to what the plug-in's
// controls or the room give. A new field needs such a marker too, and its test in
// predictionSettings() must agree with it.
struct Options
{
    double rate = 48000.0;
    // Chooses the engine for the whole run: true is the prediction engine, false the classic
    // chain. The fields marked "predict" have no effect while this is false, because runEngine()
    // then passes on just Focus, Room, Start and Listen.
    bool wpe = false;
    float focus = 100.0f;
    // The fallback differs by engine: runEngine() gives the classic chain the T60 it was passed,
    // but the prediction engine 0.7 s.
    float room = -1.0f; // seconds; below 0: each room's T60
    float start = 130.0f;
    bool listen = false;
    double snrDb = 0.0;                                 // above 0: white noise this far below the reverberant speech, added to it
    float tailFocus = -1.0f;                            // predict: the tail stage's Focus in percent (below 0: as the controls give)
    bool offline = false;                               // predict: the offline mode
    int passes = dsp::OfflinePrediction::defaultPasses; // ... in this many passes
    // Taken from the plug-in's own default rather than written out, so that a changed default
    // there changes what is measured here as well.
    bool learntVoicePower = ID::voicePowerDefault == 1; // predict: weighted by the learnt voice power, as a new plug-in
    float voiceGain = -1.0f, voiceGainFloorDb = 1.0f;   // predict, learnt: the gain towards the voice's power (as the controls give it)
    int mics = 1;                                       // microphones in the room, each scored against its own direct path
    bool diffuse = false;                               // ... the exponential rooms' tails as a diffuse field's
    double spacing = 0.2;                               // ... metres apart
    bool link = false;                                  // predict: the microphones predicted jointly
    // 0 is a usable coherence, so "not given" has to be negative; each of the four is tested with
    // >= 0 on its own, and setting the live pair leaves the offline pair as the controls give it.
    float linkFrom = -1.0f, linkFull = -1.0f, linkFromOffline = -1.0f,
          linkFullOffline = -1.0f; // ... trusted from and fully from these coherences (live, offline)
    // predict: settings of the study beyond the plug-in's controls (below 0: as the controls give)
    int taps = -1, highTaps = -1, delay = -1, updateEvery = -1;
    // The two floors use 1 as "not given" because 0 dB and below are the values they can take,
    // whereas the others use -1. For splitHz, topHz and ceiling 0 is a real setting (a ceiling of
    // 0 means none), so those are tested with >= 0; the forgetting factor, the prior and the two
    // times must be above 0 to count.
    double splitHz = -1, topHz = -1, forgetting = -1, prior = -1, ceiling = -1, floorDb = 1, meanSeconds = -1, steadyFloorDb = 1,
           steadySeconds = -1;
};

/** The prediction engine's settings: the plug-in's mapping of the controls, then the study's. */
dsp::PredictionEngine::Settings predictionSettings (const Options& o, double rate, float room)
{
    // Focus arrives in percent and the engine takes a fraction: 100 becomes 1.0. This call comes
    // first because the lines after it overwrite single fields of what the controls gave.
    auto s = dsp::PredictionEngine::forControls (o.focus * 0.01f, room, o.start, o.listen, rate);
    // Copies one option over the controls' value when the caller's test says it was given. The
    // test is passed in because the marker for "not given" differs from field to field; `auto` on
    // both sides lets one lambda serve int, float and double settings.
    const auto use = [] (auto& to, auto from, bool given)
    {
        if (given)
            to = from;
    };
    use (s.taps, o.taps, o.taps > 0);
    use (s.highTaps, o.highTaps, o.highTaps > 0);
    use (s.delay, o.delay, o.delay > 0);
    use (s.updateEvery, o.updateEvery, o.updateEvery > 0);
    use (s.splitHz, o.splitHz, o.splitHz >= 0);
    use (s.topHz, o.topHz, o.topHz >= 0);
    use (s.forgetting, o.forgetting, o.forgetting > 0);
    use (s.prior, o.prior, o.prior > 0);
    use (s.ceiling, o.ceiling, o.ceiling >= 0);
    use (s.floorDb, o.floorDb, o.floorDb <= 0);
    use (s.meanSeconds, o.meanSeconds, o.meanSeconds > 0);
    use (s.steadyFloorDb, o.steadyFloorDb, o.steadyFloorDb <= 0);
    use (s.steadySeconds, o.steadySeconds, o.steadySeconds > 0);
    // Has to follow both overrides, since either can break the rule that the upper bins use no
    // more taps than the lower ones. With --taps 6 and 8 high taps from the controls, the high
    // taps drop to 6.
    s.highTaps = std::min (s.highTaps, s.taps);
    s.learntVoicePower = o.learntVoicePower;
    use (s.voiceGain, o.voiceGain, o.voiceGain >= 0.0f);
    use (s.voiceGainFloorDb, o.voiceGainFloorDb, o.voiceGainFloorDb <= 0.0f);
    s.linked = o.link;
    use (s.linkFromCoherence, o.linkFrom, o.linkFrom >= 0.0f);
    use (s.linkFullCoherence, o.linkFull, o.linkFull >= 0.0f);
    use (s.offlineLinkFromCoherence, o.linkFromOffline, o.linkFromOffline >= 0.0f);
    use (s.offlineLinkFullCoherence, o.linkFullOffline, o.linkFullOffline >= 0.0f);
    // An explicit tail Focus brings its own Room along: tailRoom is set to the Room passed in, so
    // the two stay a pair. --tail-focus 45 gives 0.45 here. Without the option both keep what
    // forControls() made of them.
    if (o.tailFocus >= 0.0f)
    {
        s.tailFocus = o.tailFocus * 0.01f;
        s.tailRoom = room;
    }
    return s;
}

/** What the chosen engine makes of `input` (channels side by side), aligned with it. */
juce::AudioBuffer<float> runEngine (const juce::AudioBuffer<float>& input, double rate, const Options& o, float t60)
{
    const int channels = input.getNumChannels(), length = input.getNumSamples();
    // Used by the classic branch. The prediction branch works out its own Room below, because its
    // default is a fixed 0.7 s and not the room's T60.
    const float room = o.room > 0.0f ? o.room : t60;
    core::ParameterValues values;
    std::unique_ptr<core::Chain> product;
    dsp::PredictionEngine wpe;
    // Declared at function scope, not inside the branch that fills it, so that the learnt filters
    // still exist while the block loop further down runs the engine with them.
    std::unique_ptr<dsp::OfflinePrediction> offline;
    int latency = 0;
    if (o.wpe)
    {
        wpe.prepare (rate, channels, predictionSettings (o, rate, o.room > 0.0f ? o.room : 0.7f));
        latency = dsp::PredictionEngine::latencySamples;
        if (o.offline)
        {
            // Learning runs over the whole input before the first block is processed: learn,
            // finish, then hand over both sets of filters. The settings are built from the same
            // arguments as the engine's own, so the filters' lengths and delays match what the
            // engine was prepared for.
            offline = std::make_unique<dsp::OfflinePrediction> (rate, channels, predictionSettings (o, rate, o.room > 0.0f ? o.room : 0.7f),
                                                                o.passes);
            offline->learn (input.getArrayOfReadPointers(), length);
            offline->finish();
            wpe.predictWith (offline->filters());
            wpe.predictJointWith (offline->jointFilters());
        }
    }
    else
    {
        // The id must be one that findParameter() knows, as its result is dereferenced at once.
        // All four values are set before the chain is built from their lookup.
        const auto setParam = [&] (const char* id, float v) { values.set (*core::findParameter (id), v); };
        setParam (ID::amount, o.focus);
        setParam (ID::room, room);
        setParam (ID::start, o.start);
        setParam (ID::listen, o.listen ? 1.0f : 0.0f);
        product = std::make_unique<core::Chain> (values.lookup());
        product->prepare (rate);
        latency = core::Chain::latencySamples;
    }

    juce::AudioBuffer<float> out (channels, length);
    juce::AudioBuffer<float> block (channels, 512);
    juce::MidiBuffer midi;
    // Runs past the end of the input by the latency, feeding silence, so that the last input
    // samples come out of the engine. With 1000 samples and a latency of 2048, pos goes from 0 to
    // 2560: six blocks, 3072 samples, which covers the last one needed, 999 + 2048 = 3047.
    for (int pos = 0; pos < length + latency; pos += 512)
    {
        // The engine writes its output into this same block, so it must be emptied before each
        // use. That also supplies the zeros after the end of the input: with 1000 samples the
        // block at 512 gets 488 of them and 24 zeros, and later blocks are silent.
        block.clear();
        for (int c = 0; c < channels; ++c)
            if (pos < length)
                block.copyFrom (c, 0, input, c, pos, std::min (512, length - pos));
        if (o.wpe)
            wpe.process (block.getArrayOfWritePointers(), channels, 512);
        else
            product->process (block, midi, channels, latency);
        // Output sample i belongs to input sample i - latency.
        for (int i = 0; i < 512; ++i)
        {
            // Negative while the engine's delay is still running out, and at or beyond `length` in
            // the tail of the last block; both are dropped. What is kept has the length of the
            // input and lines up with it sample for sample, which the measures against the dry
            // signal depend on.
            const int at = pos + i - latency;
            if (at >= 0 && at < length)
                for (int c = 0; c < channels; ++c)
                    out.setSample (c, at, block.getSample (c, i));
        }
    }
    return out;
}

// The mono form of runEngine() for signals held as vectors. Each call builds and prepares a new
// engine, so nothing learnt from one room or recording carries over to the next.
Signal process (const Signal& input, double rate, const Options& o, float t60)
{
    juce::AudioBuffer<float> buffer (1, (int) input.size());
    buffer.copyFrom (0, 0, input.data(), (int) input.size());
    const auto out = runEngine (buffer, rate, o, t60);
    return Signal (out.getReadPointer (0), out.getReadPointer (0) + out.getNumSamples());
}

// One signal's six figures, or a sum of them inside Tally. score() fills it by position, so the
// order of these fields and the order of the calls there must change together.
struct Scores
{
    double cd = 0, llr = 0, fwsnr = 0, stoi = 0, srmr = 0, drr = 0;
};

// Both signals must be aligned and at the same rate. SRMR is the one figure worked out from `y`
// alone, without the reference; the other five compare the two.
Scores score (const Signal& dry, const Signal& y, double rate)
{
    return { measures::cepstralDistance (dry, y, rate),
             measures::logLikelihoodRatio (dry, y, rate),
             measures::fwSegSnr (dry, y, rate),
             measures::shortTimeIntelligibility (dry, y, rate),
             measures::speechToReverberationModulationRatio (y, rate),
             measures::directToReverberant (dry, y) };
}

/** Room as `quelm-render --room auto` sets it from the whole signal. */
float estimatedRoom (const Signal& x, double rate, bool& confident)
{
    dsp::RoomEstimator estimator;
    estimator.prepare (rate);
    const float* channel = x.data();
    // The signal goes in as one block and the estimate is read afterwards, so it rests on all of
    // it. `confident` reports whether the estimator trusts its value, but the value is returned
    // either way, held within 0.2 to 3 s.
    estimator.process (&channel, 1, (int) x.size());
    confident = estimator.isConfident();
    return juce::jlimit (0.2f, 3.0f, estimator.roomToUse());
}

// Printed through "%s" by both --help and fail(): the text contains a per cent sign, which printf
// would take for a conversion if this were the format itself. The defaults quoted here are written
// out by hand, so a changed default in Options or in the engine's settings needs its line here
// changed too.
constexpr const char* usage = "usage: quelm_quality [options] [dry.wav ...]\n"
                              "       quelm_quality [engine options] --process IN.wav OUT.wav\n"
                              "       quelm_quality --score REF.wav OUT.wav ...\n"
                              "Puts dry material through rooms and prints, for the reverberant and the processed signal\n"
                              "against the dry one: cepstral distance (dB) and log-likelihood ratio (lower is better),\n"
                              "frequency-weighted segmental SNR (dB), STOI and SRMR (higher is better), direct-to-reverberant\n"
                              "ratio (dB); then their means per T60 and over all rooms. With --process, writes what the engine\n"
                              "makes of IN.wav (any rate, mono or stereo) to OUT.wav (32-bit float), aligned with IN.\n"
                              "With --score, prints each OUT.wav's CD, LLR, FWSegSNR, STOI and SRMR against REF.wav\n"
                              "(mono, at REF's rate, as aligned as they are), one line each.\n"
                              "  --rate HZ        the rate the rooms run at (default 48000); files at other rates are resampled\n"
                              "  --t60 LIST       the rooms' T60 in seconds (default 0.3,0.6,0.9,1.2)\n"
                              "  --rooms KINDS    exponential, shoebox (image source) or both (default)\n"
                              "  --engine E       classic (the plug-in's default engine, the default here) or predict (the\n"
                              "                   plug-in's prediction engine)\n"
                              "  --focus PERCENT  Focus (default 100)\n"
                              "  --room S         Room in seconds (default: each room's T60 for classic, 0.7 for predict;\n"
                              "                   predict takes the tail past its reach out from 0.8 s)\n"
                              "  --start MS       Start (default 130)\n"
                              "  --listen         output what is taken out\n"
                              "  --snr DB         add white noise DB below the reverberant speech's level (default: none)\n"
                              "  --mics N         N microphones (default 1) in a row across the line to the talker, each\n"
                              "                   with its own diffuse tail in the exponential rooms and its own noise, each\n"
                              "                   scored against its own direct path\n"
                              "  --spacing M      ... M metres apart (default 0.2)\n"
                              "  --diffuse        ... the exponential rooms' tails those of a diffuse field at the\n"
                              "                   microphones (coherence sin(kd)/(kd)), not drawn apart\n"
                              "  --link           predict: the microphones predicted jointly (the plug-in's Link)\n"
                              "  --link-coherence A,B[,C,D]  ... each bin by its own prediction below coherence A,\n"
                              "                   by the joint one from B; offline (the window's coherence) C and D\n"
                              "                   (default 0.05,0.2,0.05,0.1)\n"
                              "  --room-auto      also process with Room from the blind estimate, as quelm-render\n"
                              "                   --room auto does, and sum up what that costs against Room = T60\n"
                              "predict only, settings of the study beyond the controls (default: as the controls give them):\n"
                              "  --taps N         prediction filter length in tap steps (1 to 30)\n"
                              "  --high-taps N    ... above --split HZ (default 8)\n"
                              "  --split HZ       (default 8000)\n"
                              "  --top HZ         bins above are passed through (default 12000)\n"
                              "  --delay N        prediction delay in tap steps (1 to 6)\n"
                              "  --forget A       forgetting factor (default 0.995)\n"
                              "  --prior P        the inverse correlation's start (default 1/300)\n"
                              "  --ceiling C      ... and its ceiling in units of the start (0: none; default 1)\n"
                              "  --floor DB       the power weight's floor below the bin's mean power (default -30)\n"
                              "  --mean S         how long the running mean power follows (default 1)\n"
                              "  --steady DB      at Focus 100, how far below its recent least power a bin may go (default -2)\n"
                              "  --steady-window S  ... that least power taken over the last one to two S (default 2)\n"
                              "  --update-every N update the filters every Nth frame (default 1)\n"
                              "  --tail-focus P   the tail stage's Focus in percent, at the Room above (default: as the\n"
                              "                   controls give it: off below Room 0.8 s, at most 45 % of Focus)\n"
                              "  --offline        predict: the offline mode (filters learnt from the whole signal)\n"
                              "  --passes N       ... learnt in N passes (1 to 4, default 1), each after the first weighting\n"
                              "                   the frames by the power of what the last pass's filters leave of them\n"
                              "  --voice-power observed|learnt  predict, live or offline: frames weighted by the power heard or\n"
                              "                   by the voice's power a small network estimates (the default, as a new plug-in)\n"
                              "  --voice-gain E   predict, learnt: the gain on what the prediction leaves, towards the\n"
                              "                   voice's estimated power, its exponent (0: off; default as the controls\n"
                              "                   give it: 0.5 from Room 0.8 s, with the tail stage)\n"
                              "  --voice-gain-floor DB  ... never below this (default -6)\n"
                              "  --write DIR      also write, for a recogniser (bench/wer.py) and the peer comparison\n"
                              "                   (bench/peer_wpe.py), each material's dry signal (NAME.dry.wav) and, in\n"
                              "                   each room, the first microphone's reverberant and processed signals and\n"
                              "                   its reference (NAME.KIND-T60.reverb.wav, .out.wav, .ref.wav), mono\n"
                              "  --write-rate HZ  ... at this rate (default 16000)\n"
                              "  dry.wav ...      dry material (mixed to mono); without any, synthetic syllables\n";

/** Writes what the engine makes of a file; returns the exit status. */
int processFile (const juce::File& in, const juce::File& out, Options o)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (in));
    // The length is bounded because it is cast to int for the buffer below and the whole file is
    // held in memory. 1 << 28 is 268435456 samples, about 93 minutes at 48 kHz.
    if (reader == nullptr || reader->numChannels < 1 || reader->numChannels > 2 || reader->lengthInSamples <= 0
        || reader->lengthInSamples > (1 << 28))
    {
        std::fprintf (stderr, "quelm_quality: cannot read %s as mono or stereo audio\n", in.getFullPathName().toRawUTF8());
        return 1;
    }
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    // There is no T60 to fall back on for a file, so Room is fixed here for either engine. `o` is
    // taken by value, which keeps this change out of the caller's options, and runEngine()'s own
    // fallback is then never reached.
    if (o.room <= 0.0f)
        o.room = 0.7f; // the product's default Room when none is given
    const auto result = runEngine (buffer, reader->sampleRate, o, o.room);

    // JUCE opens an existing file for writing at its end, so an old file has to go first;
    // otherwise the new WAV would be appended to it.
    out.deleteFile();
    auto stream = out.createOutputStream();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    if (stream != nullptr)
        writer.reset (wav.createWriterFor (stream.get(), reader->sampleRate, (unsigned) result.getNumChannels(), 32, {}, 0));
    // Covers both failures at once: no stream could be opened, or the format refused to make a
    // writer. In the second case the stream still belongs to `stream`, which closes it on return.
    if (writer == nullptr)
    {
        std::fprintf (stderr, "quelm_quality: cannot write %s\n", out.getFullPathName().toRawUTF8());
        return 1;
    }
    // From here the writer owns the stream and deletes it with itself. Letting go must wait until
    // the writer is known to exist: earlier, a failure would leak the stream; not at all, it would
    // be deleted twice.
    stream.release();
    return writer->writeFromAudioSampleBuffer (result, 0, result.getNumSamples()) ? 0 : 1;
}

/** One signal written for another tool (bench/wer.py, bench/peer_wpe.py): 32-bit float mono WAV
    at `toRate`, brought there by the measures' resampler. */
bool writeAt (const juce::File& file, const Signal& x, double rate, double toRate)
{
    // Rates less than 1 Hz apart count as equal, which avoids comparing doubles exactly and spares
    // a needless pass through the resampler.
    const auto resampled = std::abs (rate - toRate) < 1.0 ? x : measures::resample (x, rate, toRate);
    file.deleteFile();
    auto stream = file.createOutputStream();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    if (stream != nullptr)
        writer.reset (wav.createWriterFor (stream.get(), toRate, 1, 32, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release();
    const float* channels[] = { resampled.data() };
    return writer->writeFromFloatArrays (channels, 1, (int) resampled.size());
}

/** Prints the measures of each processed file against the reference (CD, LLR, FWSegSNR, STOI,
    SRMR, one line each), at the reference's rate; returns the exit status. */
int scoreFiles (const juce::File& reference, const std::vector<juce::File>& processed)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // Opened just to learn the reference's rate; the samples are read by readMono(), which is
    // asked for that same rate for every file, so that the measures compare like with like.
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (reference));
    if (reader == nullptr)
    {
        std::fprintf (stderr, "quelm_quality: cannot read %s\n", reference.getFullPathName().toRawUTF8());
        return 1;
    }
    const double rate = reader->sampleRate;
    const auto ref = bench::readMono (reference, rate);
    for (const auto& file : processed)
    {
        auto y = bench::readMono (file, rate);
        if (y.empty())
        {
            std::fprintf (stderr, "quelm_quality: cannot read %s\n", file.getFullPathName().toRawUTF8());
            return 1;
        }
        // Brings each file to the reference's length: a longer one is cut, a shorter one is filled
        // with silence, which then counts against it in the scores. No alignment is attempted, so
        // a file that lags its reference is scored as it lies.
        y.resize (ref.size(), 0.0f);
        const auto s = score (ref, y, rate);
        // DRR is worked out by score() but left out of this line. The five figures are separated
        // by single spaces and follow the file's name.
        std::printf ("%s %.4f %.5f %.4f %.5f %.4f\n", file.getFileName().toRawUTF8(), s.cd, s.llr, s.fwsnr, s.stoi, s.srmr);
    }
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    Options o;
    bool roomAuto = false, exponential = true, shoebox = true;
    std::vector<double> t60s { 0.3, 0.6, 0.9, 1.2 };
    std::vector<std::string> files, processArgs;
    juce::File writeTo;         // where the signals for other tools go (none: not written)
    double writeRate = 16000.0; // ... at this rate
    std::vector<std::string> scoreArgs;
    const auto fail = [] (const std::string& why)
    {
        std::fprintf (stderr, "quelm_quality: %s\n%s", why.c_str(), usage);
        return 1;
    };
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg (argv[i]);
        // An option that needs a value is matched together with this flag. When it stands last on
        // the command line its branch is skipped, and it falls through to the "--" test near the
        // end of the chain, which reports it.
        const bool hasValue = i + 1 < argc;
        // Takes the next argument and steps `i` past it, so a branch may call it once at most: a
        // second call would swallow the following option. The value is taken without looking at
        // its first character, so "--floor -40" works. Text that is not a number reads as 0, which
        // for options such as --taps means "not given".
        const auto number = [&] { return std::atof (argv[++i]); };
        if (arg == "--help" || arg == "-h")
        {
            std::printf ("%s", usage);
            return 0;
        }
        if (arg == "--rate" && hasValue)
            o.rate = number();
        else if (arg == "--t60" && hasValue)
        {
            // A given list replaces the defaults rather than adding to them. Entries that are not
            // above 0 are dropped, and if none is left the check after parsing ends the run with
            // "nothing to measure".
            t60s.clear();
            for (const auto& t : juce::StringArray::fromTokens (argv[++i], ",", ""))
                if (t.getDoubleValue() > 0.0)
                    t60s.push_back (t.getDoubleValue());
        }
        else if (arg == "--rooms" && hasValue)
        {
            // Any other word turns both kinds off, which is caught after parsing by the same
            // "nothing to measure" check.
            const std::string kinds (argv[++i]);
            exponential = kinds == "exponential" || kinds == "both";
            shoebox = kinds == "shoebox" || kinds == "both";
        }
        else if (arg == "--engine" && hasValue)
        {
            // Two more names are accepted than the usage text lists: "wpe" selects the prediction
            // engine like "predict", and "design" selects the classic one.
            const std::string e (argv[++i]);
            if (e != "classic" && e != "predict" && e != "design" && e != "wpe")
                return fail ("unknown engine " + e);
            o.wpe = e == "predict" || e == "wpe";
        }
        else if (arg == "--room-auto")
            roomAuto = true;
        else if (arg == "--focus" && hasValue)
            o.focus = juce::jlimit (0.0f, 100.0f, (float) number());
        else if (arg == "--room" && hasValue)
            o.room = juce::jlimit (0.05f, 10.0f, (float) number());
        else if (arg == "--start" && hasValue)
            o.start = juce::jlimit (0.0f, 2000.0f, (float) number());
        else if (arg == "--taps" && hasValue)
            o.taps = (int) number();
        else if (arg == "--high-taps" && hasValue)
            o.highTaps = (int) number();
        else if (arg == "--split" && hasValue)
            o.splitHz = number();
        else if (arg == "--top" && hasValue)
            o.topHz = number();
        else if (arg == "--delay" && hasValue)
            o.delay = (int) number();
        else if (arg == "--forget" && hasValue)
            o.forgetting = number();
        else if (arg == "--prior" && hasValue)
            o.prior = number();
        else if (arg == "--ceiling" && hasValue)
            o.ceiling = number();
        else if (arg == "--floor" && hasValue)
            o.floorDb = std::min (0.0, number());
        else if (arg == "--mean" && hasValue)
            o.meanSeconds = number();
        else if (arg == "--steady" && hasValue)
            o.steadyFloorDb = std::min (0.0, number());
        else if (arg == "--steady-window" && hasValue)
            o.steadySeconds = number();
        else if (arg == "--update-every" && hasValue)
            o.updateEvery = (int) number();
        else if (arg == "--listen")
            o.listen = true;
        else if (arg == "--snr" && hasValue)
            o.snrDb = std::max (0.0, number());
        else if (arg == "--offline")
            o.offline = true;
        else if (arg == "--passes" && hasValue)
            o.passes = juce::jlimit (1, 4, (int) number());
        else if (arg == "--voice-gain" && i + 1 < argc)
            o.voiceGain = (float) std::atof (argv[++i]);
        else if (arg == "--voice-gain-floor" && i + 1 < argc)
            o.voiceGainFloorDb = (float) std::atof (argv[++i]);
        else if (arg == "--voice-power" && i + 1 < argc
                 && (juce::String (argv[i + 1]) == "observed" || juce::String (argv[i + 1]) == "learnt"))
            o.learntVoicePower = juce::String (argv[++i]) == "learnt";
        else if (arg == "--diffuse")
            o.diffuse = true;
        else if (arg == "--mics" && hasValue)
            o.mics = juce::jlimit (1, 8, (int) number());
        else if (arg == "--spacing" && hasValue)
            o.spacing = juce::jlimit (0.01, 2.0, number());
        else if (arg == "--link")
            o.link = true;
        else if (arg == "--link-coherence" && hasValue)
        {
            // With a single value, the second index becomes min (0, 1) = 0 and both coherences get
            // that value, so the move from a bin's own prediction to the joint one is a step
            // instead of a ramp. "0.05,0.2" sets 0.05 and 0.2 and leaves the offline pair alone.
            const auto pair = juce::StringArray::fromTokens (argv[++i], ",", "");
            o.linkFrom = (float) pair[0].getDoubleValue();
            o.linkFull = (float) pair[std::min (pair.size() - 1, 1)].getDoubleValue();
            if (pair.size() >= 3)
                o.linkFromOffline = (float) pair[2].getDoubleValue();
            if (pair.size() >= 4)
                o.linkFullOffline = (float) pair[3].getDoubleValue();
        }
        else if (arg == "--tail-focus" && hasValue)
            o.tailFocus = juce::jlimit (0.0f, 100.0f, (float) number());
        else if (arg == "--write" && hasValue)
            writeTo = juce::File::getCurrentWorkingDirectory().getChildFile (argv[++i]);
        else if (arg == "--write-rate" && hasValue)
            writeRate = juce::jlimit (8000.0, 192000.0, number());
        else if (arg == "--score" && i + 2 < argc)
        {
            // Takes every remaining argument as a file name and stops parsing, so --score must be
            // the last option: anything after it, options included, is treated as a file. The
            // first is the reference.
            scoreArgs.assign (argv + i + 1, argv + argc);
            break;
        }
        else if (arg == "--process" && i + 2 < argc)
        {
            // Unlike --score this takes exactly two arguments and parsing goes on, so engine
            // options may stand before or after it.
            processArgs = { argv[i + 1], argv[i + 2] };
            i += 2;
        }
        else if (arg.rfind ("--", 0) == 0)
            return fail ("unknown option or missing value: " + arg);
        else
            files.push_back (arg);
    }
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    // The two file modes return before the checks below, since they use neither the rooms nor
    // --rate: each works at the rate of the file it reads. If both were asked for, scoring wins.
    if (! scoreArgs.empty())
    {
        std::vector<juce::File> processed;
        for (size_t k = 1; k < scoreArgs.size(); ++k)
            processed.push_back (cwd.getChildFile (scoreArgs[k]));
        return scoreFiles (cwd.getChildFile (scoreArgs[0]), processed);
    }
    if (! processArgs.empty())
        return processFile (cwd.getChildFile (processArgs[0]), cwd.getChildFile (processArgs[1]), o);
    const double rate = o.rate;
    // Checked after parsing, not in the branches, because the options can come in any order and
    // whether anything is left to run depends on several of them together.
    if (rate < 8000.0 || rate > 768000.0 || t60s.empty() || ! (exponential || shoebox))
        return fail ("nothing to measure");
    if (roomAuto && o.mics > 1)
        return fail ("--room-auto measures one microphone");

    std::vector<std::pair<std::string, Signal>> material;
    for (const auto& file : files)
    {
        // A file that cannot be read is reported and skipped, and the run goes on with the rest.
        // The name without its extension labels the rows and begins the names of the files that
        // --write makes.
        if (auto s = bench::readMono (cwd.getChildFile (file), rate); ! s.empty())
            material.push_back ({ juce::File (file).getFileNameWithoutExtension().toStdString(), s });
        else
            std::fprintf (stderr, "quelm_quality: cannot read %s\n", file.c_str());
    }
    // Also reached when files were named but none of them could be read; the rows then say
    // "syllables".
    if (material.empty())
        material.push_back ({ "syllables", voice::syllables (rate, 12, 0.22, 0.25, 3).samples });

    // Recordings are never digitally silent; without a floor every pause frame of the reference
    // would be -inf dB and pin the cepstral distance at its clip.
    std::mt19937 rng (17);
    // -70 dB is a standard deviation of 10^-3.5, about 0.00032 of full scale. The noise is added
    // before the rooms, so the reference and the reverberant signal both carry it. One generator
    // with a fixed seed runs through all the material: a repeated run gets the same noise, but a
    // recording's noise depends on what comes before it in the list.
    std::normal_distribution<float> floorNoise (0.0f, std::pow (10.0f, -70.0f / 20.0f));
    for (auto& entry : material)
        for (auto& v : entry.second)
            v += floorNoise (rng);
    // Does nothing unless --write gave a directory, so the calls below need no test of their own.
    // A failed write is reported and the measuring continues.
    const auto write = [&] (const std::string& name, const Signal& x)
    {
        if (writeTo != juce::File() && ! writeAt (writeTo.getChildFile (name), x, rate, writeRate))
            std::fprintf (stderr, "quelm_quality: cannot write %s\n", writeTo.getChildFile (name).getFullPathName().toRawUTF8());
    };
    if (writeTo != juce::File() && ! writeTo.createDirectory())
        return fail ("cannot make " + writeTo.getFullPathName().toStdString());
    for (const auto& [name, source] : material)
        write (name + ".dry.wav", source);

    if (o.wpe)
    {
        // Built for this heading alone; runEngine() builds its own from the same function, with
        // the same 0.7 s when no --room is given. The temporary juce::String in the last argument
        // lives until printf returns, so the pointer taken from it stays valid for the call.
        const auto w = predictionSettings (o, rate, o.room > 0.0f ? o.room : 0.7f);
        std::printf ("Predict at %.0f Hz: Focus %.0f, taps %d (%d above %.0f Hz), delay %d steps of %d frames, forgetting %.4g, "
                     "prior %.3g (ceiling %.3g), floor %.0f dB, mean %.2g s, steady %.1f dB, update every %d, top %.0f Hz, "
                     "tail stage at Focus %.0f, voice power %s (gain %.2g)%s\n",
                     rate, (double) o.focus, w.taps, w.highTaps, w.splitHz, w.delay, dsp::PredictionEngine::tapSpacing (rate), w.forgetting,
                     w.prior, w.ceiling, w.floorDb, w.meanSeconds, w.steadyFloorDb, w.updateEvery, w.topHz, (double) (w.tailFocus * 100.0f),
                     w.learntVoicePower ? "learnt" : "observed", w.learntVoicePower ? (double) w.voiceGain : 0.0,
                     o.offline ? (", offline in " + juce::String (o.passes) + (o.passes == 1 ? " pass" : " passes")).toRawUTF8() : "");
    }
    else
        std::printf ("ZA Quelm at %.0f Hz: Focus %.0f, Room %s, Start %.0f ms\n", rate, (double) o.focus,
                     o.room > 0.0f ? juce::String (o.room, 2).toRawUTF8() : "= T60", (double) o.start);
    std::printf ("%-22s %-4s %4s | %5s %5s | %5s %5s | %6s %6s | %5s %5s | %5s %5s | %6s %6s", "material", "room", "T60", "CD in", "out",
                 "LLR", "out", "FWS in", "out", "STOI", "out", "SRMR", "out", "DRR in", "out");
    if (roomAuto)
        std::printf (" | %6s %5s %6s", "Room", "CD", "FWS");
    std::printf ("\n");

    // Running sums, before and after processing, over a group of rooms. Nothing is divided here:
    // row() does that with `count`, so add() must be called once per scored signal.
    struct Tally
    {
        Scores in, out;
        int count = 0;
        void add (const Scores& a, const Scores& b)
        {
            // Goes through two pairs of sum and summand, so the input's and the output's figures
            // are added by the same six lines. A new measure in Scores needs a line here as well,
            // or its mean stays 0.
            for (auto [sum, x] : { std::pair { &in, &a }, std::pair { &out, &b } })
            {
                sum->cd += x->cd;
                sum->llr += x->llr;
                sum->fwsnr += x->fwsnr;
                sum->stoi += x->stoi;
                sum->srmr += x->srmr;
                sum->drr += x->drr;
            }
            ++count;
        }
    };
    // Ordered by T60, so the rows of means come out in rising order whatever order --t60 was given
    // in. A T60 listed twice adds to one row.
    std::map<double, Tally> byT60;
    Tally all;
    // The costs are sums over the compared files and are divided when printed. worstSnr starts at
    // 0, so it records real losses alone: if no file does worse with the estimated Room, `worst`
    // stays empty and the summary says "none".
    double costCd = 0.0, costSnr = 0.0, worstSnr = 0.0, engineSeconds = 0.0, audioSeconds = 0.0;
    std::string worst;
    std::map<std::string, std::pair<double, int>> costByRoom; // FWSegSNR lost, files
    std::map<std::string, double> cdCostByRoom;
    int compared = 0, unsure = 0, roomIndex = 0;
    // `in` and `out` add up the sizes of the level errors over bands, `bands` is what to divide
    // them by, and the two worst fields hold the largest single error. Sizes are summed, not
    // signed errors, so a band too loud on the left cannot cancel one too loud on the right.
    struct Image
    {
        double in = 0.0, out = 0.0, worstIn = 0.0, worstOut = 0.0;
        int bands = 0;
    };
    std::map<double, Image> imageByT60; // the first two microphones' level differences against the dry signals'
    for (double t60 : t60s)
        for (int kind = 0; kind < 2; ++kind)
        {
            // Skipped before roomIndex is raised, so the index counts rooms that run, not
            // positions in the list. As it seeds the rooms, the same T60 can be a different room
            // under another --rooms or --t60: with both kinds the first image-source room has
            // index 1, with "shoebox" alone index 0.
            if ((kind == 0 && ! exponential) || (kind == 1 && ! shoebox))
                continue;
            std::vector<Signal> irs;
            // A diffuse field is about how microphones relate, so with one microphone this falls
            // through to the ordinary response. In that case each microphone's seed lies 1000 from
            // the next, which draws its tail apart: in the first room 17, 1017, 2017.
            if (kind == 0 && o.diffuse && o.mics > 1)
                irs = room::diffuseResponses (rate, t60, o.mics, o.spacing, 1.0, 0.005, (unsigned) (17 + roomIndex));
            else if (kind == 0)
                for (int m = 0; m < o.mics; ++m)
                    irs.push_back (room::impulseResponse (rate, t60, 1.0, 0.005, (unsigned) (17 + roomIndex + 1000 * m)));
            else
                irs = room::shoeboxMicsOfT60 (rate, t60, roomIndex, o.mics, o.spacing);
            // Raised once the responses exist, so the noise seeds further down see it starting
            // from 1.
            ++roomIndex;
            // The reference is the dry signal as it arrives: delayed by the direct path.
            std::vector<size_t> directs;
            // The direct path is taken to be the largest sample by size, whatever its sign; among
            // equals the first is used. Each microphone gets its own, as they stand at different
            // distances from the talker.
            for (const auto& ir : irs)
                directs.push_back ((size_t) std::distance (
                    ir.begin(), std::max_element (ir.begin(), ir.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); })));
            for (const auto& [name, source] : material)
            {
                std::vector<Signal> drys, wets;
                for (int m = 0; m < o.mics; ++m)
                {
                    const auto direct = directs[(size_t) m];
                    Signal dry (source.size(), 0.0f);
                    // Shifts the source right by the direct path and keeps its length: with 48000
                    // samples and a path of 240, the first 47760 are copied to position 240
                    // onwards and silence fills the start. The min() keeps the iterators in range
                    // if the path is longer than the source, when nothing is copied.
                    std::copy (source.begin(), source.end() - (long) std::min (direct, source.size()),
                               dry.begin() + (long) std::min (direct, source.size()));
                    auto wet = room::convolve (source, irs[(size_t) m]);
                    // Convolution makes the signal longer by the room's response; cutting it back
                    // gives the dry, reverberant and processed signals one common length.
                    wet.resize (source.size());
                    if (o.snrDb > 0.0)
                    {
                        // A noise floor under the room: its level against the speech's mean power.
                        double power = 0.0;
                        for (float v : wet)
                            power += (double) v * v;
                        // Scales the noise from the measured mean power, so the ratio holds for
                        // quiet and loud material alike. A mean power of 0.01 at 20 dB gives sqrt
                        // (0.01 * 0.01) = 0.01 as the standard deviation.
                        std::normal_distribution<float> noise (
                            0.0f, (float) std::sqrt (power / (double) wet.size() * std::pow (10.0, -o.snrDb / 10.0)));
                        // Seeded by room and microphone, so each microphone has its own noise and
                        // a repeated run has the same: 7919 for the first microphone of the first
                        // room, 112648 for the second. All material in one room gets the same
                        // sequence, scaled to its level.
                        std::mt19937 noiseRng ((unsigned) (roomIndex * 7919 + 104729 * m));
                        for (auto& v : wet)
                            v += noise (noiseRng);
                    }
                    drys.push_back (std::move (dry));
                    wets.push_back (std::move (wet));
                }
                // The time taken covers all of process() or runEngine(), so building and preparing
                // the engine and any offline learning count as engine time, while making the rooms
                // and scoring do not.
                const auto began = std::chrono::steady_clock::now();
                // Against Room from the estimate, the prediction engine too runs with Room = T60.
                auto truthOptions = o;
                // The classic engine needs no such step, because runEngine() falls back to T60 for
                // it. A Room given with --room is left as it is.
                if (roomAuto && o.wpe && o.room <= 0.0f)
                    truthOptions.room = (float) t60;
                std::vector<Signal> outs;
                if (o.mics == 1)
                    outs.push_back (process (wets[0], rate, truthOptions, (float) t60));
                else
                {
                    // The microphones go through one engine as the channels of one buffer, not one
                    // by one: that is what lets --link predict them jointly, and it keeps the
                    // stereo image below meaningful.
                    juce::AudioBuffer<float> buffer (o.mics, (int) source.size());
                    for (int m = 0; m < o.mics; ++m)
                        buffer.copyFrom (m, 0, wets[(size_t) m].data(), (int) source.size());
                    const auto out = runEngine (buffer, rate, truthOptions, (float) t60);
                    for (int m = 0; m < o.mics; ++m)
                        outs.emplace_back (out.getReadPointer (m), out.getReadPointer (m) + out.getNumSamples());
                }
                engineSeconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - began).count();
                const auto roomName = name + (kind == 0 ? ".exp-" : ".box-") + juce::String (t60, 1).toStdString();
                write (roomName + ".reverb.wav", wets[0]);
                write (roomName + ".ref.wav", drys[0]);
                write (roomName + ".out.wav", outs[0]);
                // Counts each microphone's signal separately, so the share of a core printed at
                // the end is per channel: 10 s through two microphones is 20 s of audio.
                audioSeconds += (double) source.size() * o.mics / rate;
                if (o.mics > 1)
                {
                    // The stereo image of the first two microphones: each band's level difference
                    // against the dry signals' (their direct paths).
                    const auto dry = measures::levelDifferencesByBand (drys[0], drys[1], rate);
                    const auto wet = measures::levelDifferencesByBand (wets[0], wets[1], rate);
                    const auto out = measures::levelDifferencesByBand (outs[0], outs[1], rate);
                    auto& image = imageByT60[t60];
                    // The dry signals' level difference is the truth in each band, and both the
                    // reverberant and the processed one are measured by how far they stray from
                    // it. More microphones than two are scored below but take no part here.
                    for (size_t k = 0; k < dry.size(); ++k)
                    {
                        image.in += std::abs (wet[k] - dry[k]);
                        image.out += std::abs (out[k] - dry[k]);
                        image.worstOut = std::max (image.worstOut, std::abs (out[k] - dry[k]));
                        image.worstIn = std::max (image.worstIn, std::abs (wet[k] - dry[k]));
                        ++image.bands;
                    }
                }
                for (int m = 0; m < o.mics; ++m)
                {
                    const auto& dry = drys[(size_t) m];
                    const auto& wet = wets[(size_t) m];
                    const auto& out = outs[(size_t) m];
                    const auto in = score (dry, wet, rate), processed = score (dry, out, rate);
                    // Each microphone counts as a file of its own in the means, so two microphones
                    // double the "files" column.
                    byT60[t60].add (in, processed);
                    all.add (in, processed);
                    const auto label = o.mics == 1 ? name : name + " mic " + std::to_string (m + 1);
                    std::printf ("%-22.22s %-4s %4.1f | %5.2f %5.2f | %5.3f %5.3f | %6.2f %6.2f | %5.3f %5.3f | %5.2f %5.2f | %6.2f %6.2f",
                                 label.c_str(), kind == 0 ? "exp" : "box", t60, in.cd, processed.cd, in.llr, processed.llr, in.fwsnr,
                                 processed.fwsnr, in.stoi, processed.stoi, in.srmr, processed.srmr, in.drr, processed.drr);
                    if (roomAuto)
                    {
                        bool confident = false;
                        // Works from the reverberant signal alone, as it would in use: neither the
                        // dry signal nor the T60 goes in. --room-auto is refused with several
                        // microphones, so this runs once per recording and room.
                        const auto room = estimatedRoom (wet, rate, confident);
                        auto autoOptions = o;
                        // The prediction engine takes the estimate as it is, while the classic one
                        // has its own mapping from an estimate to a Room setting. The Room printed
                        // in the row is the estimate before that mapping.
                        autoOptions.room = o.wpe ? room : dsp::ClassicEngine::roomForEstimate (room);
                        const auto autoOut = process (wet, rate, autoOptions, (float) t60);
                        const double cd = measures::cepstralDistance (dry, autoOut, rate), snr = measures::fwSegSnr (dry, autoOut, rate);
                        std::printf (" | %5.2f%s %5.2f %6.2f", (double) room, confident ? " " : "*", cd, snr);
                        // What Room from the estimate costs against Room set to the truth.
                        costCd += cd - processed.cd;
                        // Both costs are positive when the estimate does worse, so the
                        // subtractions run opposite ways: a lower FWSegSNR is worse, a higher CD
                        // is worse. 8.0 dB with the true Room and 7.4 with the estimate is a loss
                        // of 0.6.
                        const double lost = processed.fwsnr - snr;
                        costSnr += lost;
                        auto& inRoom = costByRoom[juce::String (t60, 1).toStdString() + (kind == 0 ? " s exponential" : " s image-source")];
                        inRoom.first += lost;
                        inRoom.second += 1;
                        // Must use the very same key as costByRoom: the summary walks that map and
                        // looks each name up here, dividing by the count kept there.
                        auto& cdInRoom =
                            cdCostByRoom[juce::String (t60, 1).toStdString() + (kind == 0 ? " s exponential" : " s image-source")];
                        cdInRoom += cd - processed.cd;
                        if (lost > worstSnr)
                        {
                            worstSnr = lost;
                            worst = name + " at " + juce::String (t60, 1).toStdString() + " s";
                        }
                        ++compared;
                        unsure += confident ? 0 : 1;
                    }
                    std::printf ("\n");
                }
            }
        }

    std::printf ("\nmeans (out - in: CD, LLR lower is better; FWSegSNR, STOI, SRMR, DRR higher)\n");
    std::printf ("%-8s %5s | %6s %6s %6s | %6s %6s %6s | %6s %6s %6s | %6s %6s %6s | %6s %6s %6s | %6s %6s %6s\n", "T60", "files", "CD in",
                 "out", "diff", "LLR in", "out", "diff", "FWS in", "out", "diff", "STOI", "out", "diff", "SRMR", "out", "diff", "DRR in",
                 "out", "diff");
    // Prints one line of means. The differences are means of out - in, so improvement shows as a
    // minus for CD and LLR and as a plus for the other four. The division by at least 1 keeps an
    // empty tally from printing NaN.
    const auto row = [] (const std::string& label, const Tally& t)
    {
        const double n = std::max (t.count, 1);
        const auto triple = [n] (double a, double b, int digits)
        { std::printf (" | %6.*f %6.*f %+6.*f", digits, a / n, digits, b / n, digits, (b - a) / n); };
        std::printf ("%-8s %5d", label.c_str(), t.count);
        triple (t.in.cd, t.out.cd, 2);
        triple (t.in.llr, t.out.llr, 3);
        triple (t.in.fwsnr, t.out.fwsnr, 2);
        triple (t.in.stoi, t.out.stoi, 3);
        triple (t.in.srmr, t.out.srmr, 2);
        triple (t.in.drr, t.out.drr, 2);
        std::printf ("\n");
    };
    for (const auto& [t60, tally] : byT60)
        row (juce::String (t60, 1).toStdString() + " s", tally);
    row ("all", all);
    if (! imageByT60.empty())
    {
        std::printf ("stereo image, microphones 1 and 2: level difference per third-octave band (125 Hz to 8 kHz) against the dry "
                     "signals', dB, mean | largest: reverberant, processed\n");
        // Adds up the sums, not the means per T60, so every band weighs the same in the total,
        // however many of them each T60 had.
        Image total;
        for (const auto& [t60, image] : imageByT60)
        {
            const double n = std::max (image.bands, 1);
            std::printf ("  %.1f s: %.2f | %.2f   %.2f | %.2f\n", t60, image.in / n, image.worstIn, image.out / n, image.worstOut);
            total.in += image.in;
            total.out += image.out;
            total.bands += image.bands;
            total.worstIn = std::max (total.worstIn, image.worstIn);
            total.worstOut = std::max (total.worstOut, image.worstOut);
        }
        const double n = std::max (total.bands, 1);
        std::printf ("  all: %.2f | %.2f   %.2f | %.2f\n", total.in / n, total.worstIn, total.out / n, total.worstOut);
    }
    std::printf ("engine: %.1f s for %.1f s of mono audio (%.1f %% of one core)\n", engineSeconds, audioSeconds,
                 100.0 * engineSeconds / std::max (audioSeconds, 1e-9));
    if (roomAuto && compared > 0)
    {
        std::printf ("* estimate not trusted (%d of %d): Room as quelm-render --room auto sets it then\n", unsure, compared);
        // The sign of the FWSegSNR cost is turned so that both figures read as estimate minus
        // truth: an average loss of 0.3 dB prints as -0.30, while a CD of +0.10 is also a change
        // for the worse. The largest loss is printed unturned, as a positive number.
        std::printf ("Room auto against Room = T60, on average: CD %+.2f dB, FWSegSNR %+.2f dB; most FWSegSNR lost: %.2f dB (%s)\n",
                     costCd / compared, -costSnr / compared, worstSnr, worst.empty() ? "none" : worst.c_str());
        for (const auto& [roomName, cost] : costByRoom)
            std::printf ("  in the %-22s rooms (%3d files): CD %+.2f dB, FWSegSNR %+.2f dB\n", roomName.c_str(), cost.second,
                         cdCostByRoom[roomName] / cost.second, -cost.first / cost.second);
    }
    return 0;
}
