// SPDX-License-Identifier: MIT
// The gain stage's own costs: a meter tap in sample-peak and in true-peak mode (a 4x polyphase
// interpolator, most of its outputs bounded rather than computed), and the gain-match weighers,
// per second of 48 kHz stereo.

#include "BenchSupport.h"
#include "plugin/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <random>

namespace
{
using bench::block;
using bench::blocksPerSecond;

juce::AudioBuffer<float> noiseBlock()
{
    std::mt19937 rng (1);
    std::normal_distribution<float> dist (0.0f, 0.25f);
    juce::AudioBuffer<float> b (2, block);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < block; ++i)
            b.setSample (c, i, dist (rng));
    return b;
}

void meterTapPerSecond (benchmark::State& state)
{
    LumAudioProcessor p;
    p.stage.truePeakOn.store (state.range (0) != 0);
    const auto b = noiseBlock();
    for (auto _ : state)
    {
        for (int i = 0; i < blocksPerSecond; ++i)
            p.stage.feedMeter (p.stage.outTap, b);
        benchmark::DoNotOptimize (p.stage.outTap.sampleCount.exchange (0));
    }
    state.counters["audioSeconds"] = blocksPerSecond * block / 48000.0;
}

void weigherPerSecond (benchmark::State& state)
{
    family::IoStage::Weigher weigher;
    const auto b = noiseBlock();
    double sum = 0.0;
    for (auto _ : state)
        for (int i = 0; i < blocksPerSecond; ++i)
            sum += weigher.power (b, 48000.0);
    benchmark::DoNotOptimize (sum);
    state.counters["audioSeconds"] = blocksPerSecond * block / 48000.0;
}

const bench::Baseline truePeak { "meterTapPerSecond/1", "meterTapPerSecond/0" };
} // namespace

BENCHMARK (meterTapPerSecond)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);
BENCHMARK (weigherPerSecond)->Unit (benchmark::kMicrosecond);
