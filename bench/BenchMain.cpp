// SPDX-License-Identifier: MIT
// Runs the benchmarks, then prints the ratios that survive a noisy machine: each benchmark that
// names a baseline (its "vs" label) is divided by that baseline's time, and every benchmark that
// processes audio reports its real-time factor. With --benchmark_repetitions each benchmark's
// fastest repetition counts (a shared machine only ever slows a run down); with
// --benchmark_enable_random_interleaving too, the repetitions of all benchmarks take turns, so a
// slow spell of the machine does not land on one side of a ratio.

#include "BenchSupport.h"
#include "plugin/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>

namespace
{
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Iteration && run.error_message.empty())
            {
                auto name = run.run_name;
                name.repetitions.clear(); // repetitions of one benchmark share its name
                const Result r { name.str(), run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier (run.time_unit), run.counters };
                const auto same = std::find_if (results.begin(), results.end(), [&] (const Result& o) { return o.name == r.name; });
                if (same == results.end())
                    results.push_back (r);
                else if (r.cpuSeconds < same->cpuSeconds)
                    *same = r;
            }
    }

    void printRatios() const
    {
        std::map<std::string, double> seconds;
        for (const auto& r : results)
            seconds[r.name] = r.cpuSeconds;

        std::printf ("\n%-44s %14s %12s\n", "benchmark", "vs baseline", "real time x");
        for (const auto& r : results)
        {
            std::string ratio = "-", realtime = "-";
            const auto baseline = bench::baselines().find (r.name);
            if (baseline != bench::baselines().end())
                if (auto it = seconds.find (baseline->second); it != seconds.end() && it->second > 0.0)
                    ratio = std::to_string (r.cpuSeconds / it->second).substr (0, 6) + " x " + baseline->second;
            if (auto it = r.counters.find ("audioSeconds"); it != r.counters.end() && r.cpuSeconds > 0.0)
                realtime = std::to_string ((double) it->second / r.cpuSeconds).substr (0, 8);
            std::printf ("%-44s %14s %12s\n", r.name.c_str(), ratio.c_str(), realtime.c_str());
        }
    }

private:
    struct Result
    {
        std::string name;
        double cpuSeconds;
        benchmark::UserCounters counters;
    };
    std::vector<Result> results;
};
} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    // Host scans construct every plug-in: the first instance in a process loads and plans the
    // transforms, later ones share them.
    {
        using Clock = std::chrono::steady_clock;
        const auto ms = [] (Clock::duration d) { return std::chrono::duration<double, std::milli> (d).count(); };
        const auto t0 = Clock::now();
        auto first = std::make_unique<LumAudioProcessor>();
        const auto t1 = Clock::now();
        auto later = std::make_unique<LumAudioProcessor>();
        const auto t2 = Clock::now();
        std::printf ("construction: first instance %.1f ms, a later one %.1f ms (transforms by %s)\n\n", ms (t1 - t0), ms (t2 - t1),
                     dsp::RealTransform::fftwAvailable() ? "FFTW" : "JUCE");
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
