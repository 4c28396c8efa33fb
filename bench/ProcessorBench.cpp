// SPDX-License-Identifier: MIT
// The whole processBlock per second of audio (48 kHz, 512-sample blocks), with FFTW and with JUCE's
// own transforms, and the engine's transform calls, each against the floor: raw FFTW complex
// transform pairs for the same audio, which no STFT engine of this size gets under.

#include "BenchSupport.h"
#include "dsp/OfflinePrediction.h"
#include "dsp/PredictionEngine.h"
#include "dsp/RoomEstimator.h"
#include "eval/SyntheticRoom.h"
#include "eval/VoiceLike.h"
#include "plugin/Channels.h"
#include "plugin/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <mutex>
#include <random>

namespace
{
constexpr double rate = 48000.0;
using bench::block;
using bench::blocksPerSecond;

juce::AudioBuffer<float> makeNoise (int channels, int length)
{
    std::mt19937 rng (1);
    std::normal_distribution<float> dist (0.0f, 0.25f);
    juce::AudioBuffer<float> b (channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            b.setSample (c, i, dist (rng));
    return b;
}

void prepare (LumAudioProcessor& p, int channels)
{
    useChannels (p, channels);
    p.prepareToPlay (rate, block);
}

/** Feeds about a second of `source` block by block to `process`. */
template <typename Process>
void feedSecond (const juce::AudioBuffer<float>& source, juce::AudioBuffer<float>& buffer, Process&& process)
{
    for (int b = 0; b < blocksPerSecond; ++b)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            buffer.copyFrom (c, 0, source, c, b * block, block);
        process (buffer);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
}

void runProcessBlock (benchmark::State& state, bool truePeak)
{
    const int channels = (int) state.range (0);
    LumAudioProcessor p;
    prepare (p, channels);
    p.stage.truePeakOn.store (truePeak); // after prepare, which reads the family's preference
    const auto source = makeNoise (channels, block * blocksPerSecond);
    juce::AudioBuffer<float> buffer (channels, block);
    juce::MidiBuffer midi;
    for (auto _ : state)
        feedSecond (source, buffer, [&] (auto& b) { p.processBlock (b, midi); });
    state.counters["audioSeconds"] = blocksPerSecond * block / rate;
}

void processBlockPerSecond (benchmark::State& state) { runProcessBlock (state, false); }

/** processBlock in stereo with the engine given (0 classic, 1 prediction) at a rate, per second of
    audio (512-sample blocks). */
void processBlockAt (benchmark::State& state, double at, int engineIndex, bool learntVoicePower = false, bool linked = true)
{
    LumAudioProcessor p;
    p.parameters.getParameter (ID::voicePower)->setValueNotifyingHost (learntVoicePower ? 1.0f : 0.0f);
    auto* link = p.parameters.getParameter (ID::link);
    link->setValueNotifyingHost (linked ? 1.0f : 0.0f);
    auto* engine = p.parameters.getParameter (ID::engine);
    engine->setValueNotifyingHost (engine->convertTo0to1 ((float) engineIndex));
    useChannels (p, 2);
    p.prepareToPlay (at, block);
    const int blocks = (int) std::ceil (at / block);
    const auto source = makeNoise (2, block * blocks);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    for (auto _ : state)
        for (int b = 0; b < blocks; ++b)
        {
            for (int c = 0; c < 2; ++c)
                buffer.copyFrom (c, 0, source, c, b * block, block);
            p.processBlock (buffer, midi);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        }
    state.counters["audioSeconds"] = blocks * block / at;
}

/** The prediction engine chosen, at the rate given (44.1, 48, 96 or 192 kHz), each against the
    classic engine at the same rate. */
void processBlockPredictPerSecond (benchmark::State& state) { processBlockAt (state, (double) state.range (0), 1); }
void processBlockClassicPerSecond (benchmark::State& state) { processBlockAt (state, (double) state.range (0), 0); }
/** The prediction engine weighted by the learnt voice power (a study; against the same engine
    weighted by the power heard). */
void processBlockLearntPerSecond (benchmark::State& state) { processBlockAt (state, (double) state.range (0), 1, true); }
/** The prediction engine with Link off: each channel predicted on its own (the linked form, as
    a new instance plays, against it). */
void processBlockApartPerSecond (benchmark::State& state) { processBlockAt (state, (double) state.range (0), 1, false, false); }

/** The prediction engine alone on the same stereo audio, at the plug-in's default controls: 0
    as it ships, 1 the same with the filters updated every other frame, 2 with 30 taps in every
    bin (none passed through, none with fewer), 3 with 30 taps up to 4 kHz and 14 above. */
void predictionPerSecond (benchmark::State& state)
{
    auto settings = dsp::PredictionEngine::forControls (0.5f, 0.7f, 130.0f, false, rate);
    const int form = (int) state.range (0);
    if (form == 1)
        settings.updateEvery = 2;
    if (form == 2)
    {
        settings.highTaps = settings.taps;
        settings.splitHz = settings.topHz = rate;
    }
    if (form == 3)
    {
        settings.splitHz = 4000.0;
        settings.highTaps = 14;
    }
    dsp::PredictionEngine engine;
    engine.prepare (rate, 2, settings);
    const auto source = makeNoise (2, block * blocksPerSecond);
    juce::AudioBuffer<float> buffer (2, block);
    for (auto _ : state)
        feedSecond (source, buffer, [&] (auto& b) { engine.process (b.getArrayOfWritePointers(), 2, block); });
    state.counters["audioSeconds"] = blocksPerSecond * block / rate;
}

/** The offline mode on the same stereo audio, per second: learning the filters from it, then the
    engine predicting with them (what `quelm-render --engine predict --offline` adds to reading and
    writing, but for the gain stage). */
void runOfflinePrediction (benchmark::State& state, bool linked)
{
    auto settings = dsp::PredictionEngine::forControls (0.5f, 0.7f, 130.0f, false, rate);
    settings.linked = linked;
    dsp::PredictionEngine engine;
    engine.prepare (rate, 2, settings);
    const auto source = makeNoise (2, block * blocksPerSecond);
    juce::AudioBuffer<float> buffer (2, block);
    for (auto _ : state)
    {
        dsp::OfflinePrediction offline (rate, 2, settings);
        offline.learn (source.getArrayOfReadPointers(), source.getNumSamples());
        offline.finish();
        engine.reset();
        engine.predictWith (offline.filters());
        engine.predictJointWith (offline.jointFilters());
        feedSecond (source, buffer, [&] (auto& b) { engine.process (b.getArrayOfWritePointers(), 2, block); });
        engine.predictWith (nullptr);
        engine.predictJointWith (nullptr);
    }
    state.counters["audioSeconds"] = blocksPerSecond * block / rate;
}

/** A second of stereo offline, the channels apart: learnt, then rendered. */
void offlinePredictionPerSecond (benchmark::State& state) { runOfflinePrediction (state, false); }
/** The same linked: the joint filters learnt beside each channel's own. */
void offlineLinkedPredictionPerSecond (benchmark::State& state) { runOfflinePrediction (state, true); }

/** The same with both meter taps in true-peak mode, which a user sets once for the whole family. */
void processBlockTruePeakPerSecond (benchmark::State& state) { runProcessBlock (state, true); }

/** The same with JUCE's own transforms, as on a machine without FFTW. */
void processBlockJuceFftPerSecond (benchmark::State& state)
{
    dsp::RealTransform::preferEngine (dsp::RealTransform::Engine::juce);
    processBlockPerSecond (state);
    dsp::RealTransform::preferEngine (std::nullopt);
}

/** The engine's own transform calls for a second of audio: a real forward and inverse per
    channel and frame. */
void fftCallsPerSecond (benchmark::State& state)
{
    const int channels = (int) state.range (0);
    dsp::RealTransform transform;
    std::mt19937 rng (1);
    std::normal_distribution<float> dist (0.0f, 0.25f);
    // The inverse gives the frame back, so it is written once, as the floor's is.
    for (int i = 0; i < dsp::RealTransform::size; ++i)
        transform.time()[i] = dist (rng);
    const int frames = blocksPerSecond * block / 512;
    for (auto _ : state)
        for (int f = 0; f < frames * channels; ++f)
        {
            transform.forward();
            transform.inverse();
            benchmark::DoNotOptimize (transform.time());
        }
    state.counters["audioSeconds"] = blocksPerSecond * block / rate;
}

/** The floor no STFT engine of this size gets under: one raw FFTW complex 2048-point forward and
    inverse pair (single precision, planned with FFTW_MEASURE on aligned buffers) per channel and
    frame, as many as processBlock runs. */
void fftwFloorPerSecond (benchmark::State& state)
{
    const auto* fftw = dsp::RealTransform::fftwLibrary();
    if (fftw == nullptr)
    {
        state.SkipWithError ("FFTW's run-time library is not installed");
        return;
    }
    const int channels = (int) state.range (0);
    constexpr int n = dsp::RealTransform::size;
    auto* a = static_cast<dsp::RealTransform::Complex*> (fftw->malloc (n * sizeof (dsp::RealTransform::Complex)));
    auto* b = static_cast<dsp::RealTransform::Complex*> (fftw->malloc (n * sizeof (dsp::RealTransform::Complex)));
    void* forward = nullptr;
    void* inverse = nullptr;
    {
        static std::mutex planning; // FFTW's planner is not thread-safe
        const std::scoped_lock lock (planning);
        forward = fftw->planDft (n, a, b, -1, dsp::RealTransform::Fftw::measure);
        inverse = fftw->planDft (n, b, a, +1, dsp::RealTransform::Fftw::measure);
    }
    std::mt19937 rng (1);
    std::normal_distribution<float> dist (0.0f, 0.25f);
    for (int i = 0; i < n; ++i)
        a[i] = { dist (rng), 0.0f };
    const int frames = blocksPerSecond * block / 512;
    for (auto _ : state)
        for (int f = 0; f < frames * channels; ++f)
        {
            fftw->executeDft (forward, a, b);
            fftw->executeDft (inverse, b, a);
            benchmark::DoNotOptimize (a);
        }
    fftw->destroyPlan (forward);
    fftw->destroyPlan (inverse);
    fftw->free (a);
    fftw->free (b);
    state.counters["audioSeconds"] = blocksPerSecond * block / rate;
}

const bench::Baseline monoBaseline { "processBlockPerSecond/1", "fftwFloorPerSecond/1" };
const bench::Baseline stereoBaseline { "processBlockPerSecond/2", "fftwFloorPerSecond/2" };
const bench::Baseline predict16 { "processBlockPredictPerSecond/16000", "processBlockClassicPerSecond/16000" };
const bench::Baseline predict44 { "processBlockPredictPerSecond/44100", "processBlockClassicPerSecond/44100" };
const bench::Baseline predict48 { "processBlockPredictPerSecond/48000", "processBlockClassicPerSecond/48000" };
const bench::Baseline predict96 { "processBlockPredictPerSecond/96000", "processBlockClassicPerSecond/96000" };
const bench::Baseline predict192 { "processBlockPredictPerSecond/192000", "processBlockClassicPerSecond/192000" };
const bench::Baseline learnt16 { "processBlockLearntPerSecond/16000", "processBlockPredictPerSecond/16000" };
const bench::Baseline learnt44 { "processBlockLearntPerSecond/44100", "processBlockPredictPerSecond/44100" };
const bench::Baseline learnt48 { "processBlockLearntPerSecond/48000", "processBlockPredictPerSecond/48000" };
const bench::Baseline learnt96 { "processBlockLearntPerSecond/96000", "processBlockPredictPerSecond/96000" };
const bench::Baseline learnt192 { "processBlockLearntPerSecond/192000", "processBlockPredictPerSecond/192000" };
const bench::Baseline linked16 { "processBlockPredictPerSecond/16000", "processBlockApartPerSecond/16000" };
const bench::Baseline linked44 { "processBlockPredictPerSecond/44100", "processBlockApartPerSecond/44100" };
const bench::Baseline linked48 { "processBlockPredictPerSecond/48000", "processBlockApartPerSecond/48000" };
const bench::Baseline linked96 { "processBlockPredictPerSecond/96000", "processBlockApartPerSecond/96000" };
const bench::Baseline linked192 { "processBlockPredictPerSecond/192000", "processBlockApartPerSecond/192000" };
const bench::Baseline predictionShipped { "predictionPerSecond/0", "processBlockPerSecond/2" };
const bench::Baseline predictionHalved { "predictionPerSecond/1", "processBlockPerSecond/2" };
const bench::Baseline predictionFull { "predictionPerSecond/2", "processBlockPerSecond/2" };
const bench::Baseline predictionLowSplit { "predictionPerSecond/3", "processBlockPerSecond/2" };
const bench::Baseline offlinePrediction { "offlinePredictionPerSecond", "processBlockPerSecond/2" };
const bench::Baseline offlineLinked { "offlineLinkedPredictionPerSecond", "offlinePredictionPerSecond" };
const bench::Baseline truePeakStereo { "processBlockTruePeakPerSecond/2", "processBlockPerSecond/2" };
const bench::Baseline juceFftMono { "processBlockJuceFftPerSecond/1", "fftwFloorPerSecond/1" };
const bench::Baseline juceFftStereo { "processBlockJuceFftPerSecond/2", "fftwFloorPerSecond/2" };
const bench::Baseline fftCallsMono { "fftCallsPerSecond/1", "fftwFloorPerSecond/1" };
const bench::Baseline fftCallsStereo { "fftCallsPerSecond/2", "fftwFloorPerSecond/2" };
} // namespace

BENCHMARK (fftwFloorPerSecond)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);
BENCHMARK (fftCallsPerSecond)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);
BENCHMARK (processBlockPerSecond)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);
BENCHMARK (processBlockClassicPerSecond)->Arg (16000)->Arg (44100)->Arg (48000)->Arg (96000)->Arg (192000)->Unit (benchmark::kMillisecond);
BENCHMARK (processBlockPredictPerSecond)->Arg (16000)->Arg (44100)->Arg (48000)->Arg (96000)->Arg (192000)->Unit (benchmark::kMillisecond);
BENCHMARK (processBlockApartPerSecond)->Arg (16000)->Arg (44100)->Arg (48000)->Arg (96000)->Arg (192000)->Unit (benchmark::kMillisecond);
BENCHMARK (processBlockLearntPerSecond)->Arg (16000)->Arg (44100)->Arg (48000)->Arg (96000)->Arg (192000)->Unit (benchmark::kMillisecond);
BENCHMARK (processBlockTruePeakPerSecond)->Arg (2)->Unit (benchmark::kMillisecond);
BENCHMARK (predictionPerSecond)->DenseRange (0, 3)->Unit (benchmark::kMillisecond);
BENCHMARK (offlinePredictionPerSecond)->Unit (benchmark::kMillisecond);
BENCHMARK (offlineLinkedPredictionPerSecond)->Unit (benchmark::kMillisecond);
BENCHMARK (processBlockJuceFftPerSecond)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);

namespace
{
// The engine alone (rings and frames, no gain stage) on signal, on digital silence and on a
// decaying tail: denormals must not make the quiet cases dearer.
enum class Input
{
    signal,
    silence,
    decay
};

void engineFramesPerSecond (benchmark::State& state)
{
    const int channels = (int) state.range (0);
    const auto input = (Input) state.range (1);
    LumAudioProcessor p;
    prepare (p, channels);
    auto source = makeNoise (channels, block * blocksPerSecond);
    if (input == Input::silence)
        source.clear();
    juce::AudioBuffer<float> buffer (channels, block);
    juce::MidiBuffer midi;
    const auto engine = [&] (auto& b) { p.processMain (b, midi); };
    if (input == Input::decay)
    {
        // Prime the estimates with signal; then feed a tail falling by 60 dB a second, far into
        // the denormal range by the end of the run.
        feedSecond (source, buffer, engine);
        for (int c = 0; c < channels; ++c)
            source.applyGainRamp (c, 0, source.getNumSamples(), 1.0e-30f, 1.0e-40f);
    }
    for (auto _ : state)
        feedSecond (source, buffer, engine);
    state.counters["audioSeconds"] = blocksPerSecond * block / rate;
}

const bench::Baseline engineMono { "engineFramesPerSecond/1/0", "fftCallsPerSecond/1" };
const bench::Baseline engineStereo { "engineFramesPerSecond/2/0", "fftCallsPerSecond/2" };
const bench::Baseline silenceMono { "engineFramesPerSecond/1/1", "engineFramesPerSecond/1/0" };
const bench::Baseline decayMono { "engineFramesPerSecond/1/2", "engineFramesPerSecond/1/0" };
const bench::Baseline silenceStereo { "engineFramesPerSecond/2/1", "engineFramesPerSecond/2/0" };
const bench::Baseline decayStereo { "engineFramesPerSecond/2/2", "engineFramesPerSecond/2/0" };
} // namespace

BENCHMARK (engineFramesPerSecond)
    ->ArgsProduct ({ { 1, 2 }, { (int) Input::signal, (int) Input::silence, (int) Input::decay } })
    ->Unit (benchmark::kMillisecond);

namespace
{
// The blind room estimate on reverberant voice, against the engine on signal: it is meant to run
// beside the engine on the audio thread.
void roomEstimatorPerSecond (benchmark::State& state)
{
    const int channels = (int) state.range (0);
    const auto dry = voice::syllables (rate, 2);
    const auto wet = room::convolve (dry.samples, room::impulseResponse (rate, 0.8));
    juce::AudioBuffer<float> source (channels, block * blocksPerSecond);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < source.getNumSamples(); ++i)
            source.setSample (c, i, wet[(size_t) i % wet.size()]);
    juce::AudioBuffer<float> buffer (channels, block);
    dsp::RoomEstimator estimator;
    estimator.prepare (rate);
    const auto estimate = [&] (auto& b) { estimator.process (b.getArrayOfReadPointers(), b.getNumChannels(), b.getNumSamples()); };
    for (auto _ : state)
        feedSecond (source, buffer, estimate);
    state.counters["audioSeconds"] = blocksPerSecond * block / rate;
}

const bench::Baseline roomMono { "roomEstimatorPerSecond/1", "engineFramesPerSecond/1/0" };
const bench::Baseline roomStereo { "roomEstimatorPerSecond/2", "engineFramesPerSecond/2/0" };
} // namespace

BENCHMARK (roomEstimatorPerSecond)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);
