// SPDX-License-Identifier: MIT
// quelm_room_accuracy: how well the blind room estimate finds the reverberation time. Dry speech
// (the files given, for example the set scripts/speech-set.sh writes; synthetic syllables where
// none are given) goes through exponential rooms and through simulated rectangular rooms (image
// sources) with T60 from 0.3 to 1.5 s, each with a noise floor at -60 and at -70 dBFS; the truth
// is each room's own impulse response, T30 in the 500 Hz and 1 kHz octaves. Prints per T60, per
// room kind and per noise floor the mean estimate, the bias, the RMSE and how many files the
// estimate refused (not confident; their estimates count in the figures all the same).
// Usage: quelm_room_accuracy [--rate HZ] [--verbose] [voice.wav ...]

#include "dsp/RoomEstimator.h"
#include "eval/MonoFile.h"
#include "eval/ShoeboxRoom.h"
#include "eval/SyntheticRoom.h"
#include "eval/VoiceLike.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdio>
#include <map>
#include <random>

namespace
{
using Signal = std::vector<float>;

struct Material
{
    // Taken from the file name without its extension; the group tables at the end are built from
    // its hyphenated parts.
    juce::String name;
    Signal dry;
};

struct Estimate
{
    double seconds;
    bool confident;
    int decays;
    double relativeError;
};

// Each call builds a fresh estimator, so nothing learnt from one signal reaches the next. The
// signal goes in as mono blocks of up to 512 samples, the last one shorter: 1000 samples go in as
// 512 and 488. The readings are taken once, after the last block.
Estimate estimate (const Signal& x, double rate)
{
    dsp::RoomEstimator estimator;
    estimator.prepare (rate);
    for (size_t i = 0; i < x.size(); i += 512)
    {
        const float* channel = x.data() + i;
        estimator.process (&channel, 1, (int) std::min<size_t> (512, x.size() - i));
    }
    return { estimator.estimateSeconds(), estimator.isConfident(), estimator.decaysHeard(), estimator.relativeErrorOfEstimate() };
}

// Running sums from which the table rows take their means. The error is estimate minus truth, so a
// positive bias means the room was judged too reverberant: 0.6 s against a truth of 0.5 s adds
// +0.1 to sumError and 0.01 to sumSquared.
struct Tally
{
    double sum = 0, sumError = 0, sumSquared = 0;
    int count = 0, unsure = 0;
    void add (double truth, const Estimate& e)
    {
        if (! e.confident)
            ++unsure;
        sum += e.seconds;
        sumError += e.seconds - truth;
        sumSquared += (e.seconds - truth) * (e.seconds - truth);
        ++count;
    }
};
} // namespace

int main (int argc, char* argv[])
{
    double rate = 48000.0;
    bool verbose = false;
    std::vector<Material> materials;
    // Arguments are taken from left to right and readMono gets the rate as it stands at that
    // moment, so --rate has to come before the files it is meant for.
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        if (arg == "--rate" && i + 1 < argc)
            rate = juce::String (argv[++i]).getDoubleValue();
        else if (arg == "--verbose")
            verbose = true;
        else if (auto x = bench::readMono (juce::File::getCurrentWorkingDirectory().getChildFile (arg), rate); ! x.empty())
            materials.push_back ({ juce::File (arg).getFileNameWithoutExtension(), x });
        else
            std::fprintf (stderr, "quelm_room_accuracy: cannot read %s\n", argv[i]);
    }
    // Also reached when files were named but none could be read, so the loops below have at least
    // two materials and no tally is divided by a zero count.
    if (materials.empty())
    {
        materials.push_back ({ "syllables", voice::syllables (rate, 40).samples });
        materials.push_back ({ "connected", voice::syllables (rate, 80, 0.2, 0.15, 9).samples });
    }

    const double targets[] = { 0.3, 0.5, 0.7, 0.9, 1.2, 1.5 };
    // Used for the printed label alone; the simulated room comes from shoeboxOfT60, which is given
    // k and not these sizes.
    const std::array<double, 3> sizes[] = { { 5.0, 4.0, 3.0 }, { 8.0, 6.0, 3.5 }, { 12.0, 9.0, 4.0 } };
    // The fixed seed makes runs repeatable. All signals draw from this one generator in turn, so
    // adding or reordering materials changes the noise that later ones get.
    std::mt19937 rng (3);
    std::normal_distribution<float> noise (0.0f, 1.0f);
    // A double is a workable key here because the keys are the very values in targets, with no
    // arithmetic in between; the map's order also prints the rows by rising T60.
    std::map<double, Tally> byTarget;
    std::map<juce::String, Tally> byKind, byNoise, byGroup;
    std::map<std::pair<juce::String, double>, Tally> byGroupAndTarget;
    Tally all;

    if (verbose)
        std::printf ("%-32s %-12s %6s %6s %6s %6s %s\n", "material", "room", "noise", "target", "true", "est", "decays, error");
    for (int k = 0; k < (int) std::size (targets); ++k)
        for (int kind = 0; kind < 2; ++kind)
        {
            const double target = targets[k];
            Signal ir;
            juce::String roomName;
            if (kind == 0)
            {
                ir = room::impulseResponse (rate, target, 1.0, 0.005, (unsigned) (17 + k));
                roomName = "exponential";
            }
            else
            {
                ir = room::shoeboxOfT60 (rate, target, k);
                const auto& size = sizes[(size_t) k % 3];
                roomName = juce::String (size[0], 0) + "x" + juce::String (size[1], 0) + " m";
            }
            // Errors are taken against this measured value, while the rows are grouped by the
            // nominal target, which the impulse response need not meet exactly.
            const double truth = room::midbandT60 (ir, rate);
            for (const auto& material : materials)
            {
                const auto reverberant = room::convolve (material.dry, ir, ir.size());
                float peak = 0.0f;
                for (float v : reverberant)
                    peak = std::max (peak, std::abs (v));
                for (double floorDb : { -60.0, -70.0 }) // noise floors as recordings have
                {
                    // The standard deviation of the noise relative to full scale: -60 dB gives
                    // 0.001, -70 dB about 0.000316.
                    const auto level = (float) std::pow (10.0, floorDb / 20.0);
                    // A fresh copy for each floor, so that both start from the same noiseless
                    // signal. The loop scales its peak to 0.5 before adding noise; the floor
                    // therefore does not depend on how loud the material was.
                    auto wet = reverberant;
                    for (auto& v : wet)
                        v = v / peak * 0.5f + level * noise (rng);
                    const auto e = estimate (wet, rate);
                    if (verbose)
                        std::printf ("%-32s %-12s %6.0f %6.2f %6.2f %6.2f %d %.3f%s\n", material.name.toRawUTF8(), roomName.toRawUTF8(),
                                     floorDb, target, truth, e.seconds, e.decays, e.relativeError, e.confident ? "" : " (not confident)");
                    // Every estimate enters each of these four tallies once. Two materials give 2
                    // x 6 targets x 2 kinds x 2 floors = 48 entries in all, 8 of them per target.
                    byTarget[target].add (truth, e);
                    byKind[kind == 0 ? "exponential" : "rectangular"].add (truth, e);
                    byNoise[juce::String (floorDb, 0) + " dBFS"].add (truth, e);
                    all.add (truth, e);
                    // Sets name their files "GROUP-...": "tune", "heldout", "speech" and so on; the recorded
                    // set adds its band ("-wide-", "-narrow-").
                    if (material.name.containsChar ('-'))
                    {
                        const auto prefix = material.name.upToFirstOccurrenceOf ("-", false, false);
                        // The hyphens on both sides are part of the match, so a name that merely
                        // ends in "-wide" gets no band.
                        const auto band = material.name.contains ("-wide-") ? " wide"
                            : material.name.contains ("-narrow-")           ? " narrow"
                                                                            : "";
                        // "heldout-soft-wide-03" goes into "heldout soft wide" and "heldout
                        // recorded". Such a file counts in two groups, so the group counts can add
                        // up to more than the overall count.
                        juce::StringArray groups { prefix + (material.name.contains ("-soft-") ? " soft" : "") + band };
                        if (*band != 0)
                            groups.add (prefix + " recorded"); // both bands together
                        for (const auto& group : groups)
                        {
                            byGroup[group].add (truth, e);
                            byGroupAndTarget[{ group, target }].add (truth, e);
                        }
                    }
                }
            }
        }

    const auto row = [] (const char* label, const Tally& t)
    {
        std::printf ("%-14s %5d %10.3f %+8.3f %8.3f %8d\n", label, t.count, t.sum / t.count, t.sumError / t.count,
                     std::sqrt (t.sumSquared / t.count), t.unsure);
    };
    std::printf ("\n%-14s %5s %10s %8s %8s %8s\n", "target T60", "files", "mean est", "bias", "RMSE", "refused");
    for (const auto& [target, t] : byTarget)
        row (juce::String (target, 1).toRawUTF8(), t);
    for (const auto& [kind, t] : byKind)
        row (kind.toRawUTF8(), t);
    for (const auto& [floor, t] : byNoise)
        row (floor.toRawUTF8(), t);
    row ("all", all);
    // A single group gets no table of its own; the synthetic materials have no hyphen in their
    // names and form none.
    if (byGroup.size() > 1)
    {
        std::printf ("\n%-22s %5s %10s %8s %8s %8s\n", "group, target T60", "files", "mean est", "bias", "RMSE", "refused");
        for (const auto& [key, t] : byGroupAndTarget)
            std::printf ("%-22s %5d %10.3f %+8.3f %8.3f %8d\n", (key.first + " " + juce::String (key.second, 1)).toRawUTF8(), t.count,
                         t.sum / t.count, t.sumError / t.count, std::sqrt (t.sumSquared / t.count), t.unsure);
        for (const auto& [group, t] : byGroup)
            std::printf ("%-22s %5d %10.3f %+8.3f %8.3f %8d\n", (group + " all").toRawUTF8(), t.count, t.sum / t.count,
                         t.sumError / t.count, std::sqrt (t.sumSquared / t.count), t.unsure);
    }
    return 0;
}
