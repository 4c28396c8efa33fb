// SPDX-License-Identifier: MIT
// The processor as a host sees it, and the frame pipeline at unity gains.

#include "tests/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
using Probe = LumAudioProcessorProbe;

// One expected row per parameter, compared field by field with what the processor reports. On a
// bool row the range, step, skew, defaultValue and defaultText are not read, so they may hold
// fillers and defaultText may be null; id, name and label are checked on both kinds.
struct ParamRow
{
    const char* id;
    const char* name;
    bool isBool;
    // In the parameter's own units, not normalised: defaultValue is compared with get(), so Focus
    // holds 50.0 rather than 0.5.
    float start, end, interval, skew, defaultValue;
    const char* label;
    // The number as the host shows it, without the label. The decimals follow the step: 0.1 gives
    // "50.0", 0.01 gives "0.70", 1 gives "130".
    const char* defaultText;
};

// Hosts store these in projects: IDs and order must never change.
const ParamRow paramTable[] = {
    { "amount", "Focus", false, 0.0f, 100.0f, 0.1f, 1.0f, 50.0f, "%", "50.0" },
    { "room", "Room", false, 0.2f, 3.0f, 0.01f, 0.6f, 0.7f, "s", "0.70" },
    { "start", "Start", false, 20.0f, 300.0f, 1.0f, 1.0f, 130.0f, "ms", "130" },
    { "trim", "Output", false, -12.0f, 12.0f, 0.1f, 1.0f, 0.0f, "dB", "0.0" },
    { "listen", "Listen", true, 0, 1, 1, 1, 0, "", nullptr },
    { "inGain", "Input Gain", false, -24.0f, 24.0f, 0.1f, 1.0f, 0.0f, "dB", "0.0" },
    { "gainMatch", "Gain Match", true, 0, 1, 1, 1, 0, "", nullptr },
    { "bypass", "Bypass", true, 0, 1, 1, 1, 0, "", nullptr },
};

TEST (Processor, ParameterTableInHostOrder)
{
    LumAudioProcessor p;
    const auto& params = p.getParameters();
    // Eight rows from the table plus engine, link and voicePower. It is an ASSERT because the code
    // below indexes up to 10.
    ASSERT_EQ (params.size(), 11);

    // The index picks both the table row and the processor's parameter, so this checks order as
    // well as content. The bound must match the number of rows in paramTable.
    for (int i = 0; i < 8; ++i)
    {
        const auto& row = paramTable[i];
        SCOPED_TRACE (row.id);
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (ranged, nullptr);
        EXPECT_EQ (ranged->getParameterID(), row.id);
        EXPECT_EQ (ranged->getName (64), row.name);
        // Hints rise with each later addition: 1 for the table, then 2, 3 and 4. JUCE's Audio Unit
        // wrapper sorts by this hint first, so a late parameter with a low hint would move ahead
        // of existing ones.
        EXPECT_EQ (ranged->getVersionHint(), 1);
        EXPECT_EQ (ranged->getLabel(), row.label);
        EXPECT_TRUE (ranged->isAutomatable());
        EXPECT_FALSE (ranged->isMetaParameter());

        if (row.isBool)
        {
            EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (ranged), nullptr);
            EXPECT_EQ (ranged->getDefaultValue(), 0.0f);
            continue;
        }
        auto* f = dynamic_cast<juce::AudioParameterFloat*> (ranged);
        ASSERT_NE (f, nullptr);
        const auto& r = f->getNormalisableRange();
        EXPECT_FLOAT_EQ (r.start, row.start);
        EXPECT_FLOAT_EQ (r.end, row.end);
        EXPECT_FLOAT_EQ (r.interval, row.interval);
        EXPECT_FLOAT_EQ (r.skew, row.skew);
        EXPECT_FALSE (r.symmetricSkew);
        EXPECT_FLOAT_EQ (f->get(), row.defaultValue);
        // getText() takes a normalised value, which is why it is fed getDefaultValue() and not
        // row.defaultValue.
        EXPECT_EQ (ranged->getText (ranged->getDefaultValue(), 64), row.defaultText);
    }

    // The engine choice came later and comes last: the classic engine by default.
    auto* engine = dynamic_cast<juce::AudioParameterChoice*> (params[8]);
    ASSERT_NE (engine, nullptr);
    EXPECT_EQ (engine->getParameterID(), "engine");
    EXPECT_EQ (engine->getName (64), "Engine");
    EXPECT_EQ (engine->getVersionHint(), 2);
    EXPECT_EQ (engine->choices, juce::StringArray ({ "Classic", "Predict" }));
    EXPECT_EQ (engine->getIndex(), 0);
    EXPECT_EQ (params[8]->getText (params[8]->getDefaultValue(), 64), "Classic");
    EXPECT_TRUE (engine->isAutomatable());

    // Link, later still, after it: on for a new instance.
    auto* link = dynamic_cast<juce::AudioParameterBool*> (params[9]);
    ASSERT_NE (link, nullptr);
    EXPECT_EQ (link->getParameterID(), "link");
    EXPECT_EQ (link->getName (64), "Link");
    EXPECT_EQ (link->getVersionHint(), 3);
    // This is the value of a new instance only. Restoring a block that lacks "link" turns it off,
    // which the State tests check.
    EXPECT_TRUE (link->get());
    EXPECT_TRUE (link->isAutomatable());

    // The voice power last: learnt for a new instance.
    auto* voice = dynamic_cast<juce::AudioParameterChoice*> (params[10]);
    ASSERT_NE (voice, nullptr);
    EXPECT_EQ (voice->getParameterID(), "voicePower");
    EXPECT_EQ (voice->getName (64), "Voice Power");
    EXPECT_EQ (voice->getVersionHint(), 4);
    EXPECT_EQ (voice->choices, juce::StringArray ({ "Observed", "Learnt" }));
    EXPECT_EQ (voice->getIndex(), 1);
    // With two choices, index 1 is normalised 1.0, and the text of that must be the second name.
    EXPECT_EQ (params[10]->getText (params[10]->getDefaultValue(), 64), "Learnt");
    EXPECT_TRUE (voice->isAutomatable());
}

TEST (Processor, RoomSkewAndSteps)
{
    LumAudioProcessor p;
    auto* room = p.parameters.getParameter ("room");
    // The skew bends the middle of the range: 0.5 ^ (1 / 0.6) = 0.315, times the span 2.8, plus
    // 0.2, is 1.082. Snapping to the 0.01 step then gives 1.08.
    EXPECT_NEAR (room->convertFrom0to1 (0.5f), 1.08f, 1e-5f);
    EXPECT_FLOAT_EQ (room->convertFrom0to1 (0.0f), 0.2f);
    EXPECT_FLOAT_EQ (room->convertFrom0to1 (1.0f), 3.0f);

    // Values snap to steps counted from the start of the range: 130.4 is 110.4 steps above 20 and
    // lands on 130. In the same way 33.33 becomes 333 steps of 0.1, compared with a tolerance
    // because 0.1 has no exact float.
    test::setParam (p, "start", 130.4f);
    EXPECT_FLOAT_EQ (p.parameters.getRawParameterValue ("start")->load(), 130.0f);
    test::setParam (p, "amount", 33.33f);
    EXPECT_NEAR (p.parameters.getRawParameterValue ("amount")->load(), 33.3f, 1e-4f);
}

TEST (Processor, IdentityLatencyTailMidiPrograms)
{
    for (double rate : { 44100.0, 96000.0 })
    {
        auto p = test::makeProcessor (2, rate);
        // The latency is fixed in samples, not in time: 2048 samples are about 46 ms at 44.1 kHz
        // and 21 ms at 96 kHz.
        EXPECT_EQ (p->getLatencySamples(), 2048) << rate;
        EXPECT_EQ (p->getTailLengthSeconds(), 0.0);
    }

    LumAudioProcessor p;
    EXPECT_EQ (p.getName(), "ZA Quelm");
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_TRUE (p.hasEditor());
    // Pointer equality: the host's bypass control and the "bypass" parameter must be one object,
    // or the two could disagree.
    EXPECT_EQ (p.getBypassParameter(), p.parameters.getParameter ("bypass"));

    // There is a single fixed program, so selecting or renaming must have no effect, and an index
    // out of range gives an empty name.
    p.setCurrentProgram (3);
    p.changeProgramName (0, "renamed");
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "Default");
    EXPECT_EQ (p.getProgramName (5), "");
}

TEST (Processor, AcceptsOnlyMonoToMonoAndStereoToStereo)
{
    using Set = juce::AudioChannelSet;
    struct Case
    {
        Set in, out;
        bool accepted;
    };
    // Equal input and output sets are not enough: LCR, quadraphonic and disabled match on both
    // sides and are still refused.
    const Case cases[] = {
        { Set::mono(), Set::mono(), true },
        { Set::stereo(), Set::stereo(), true },
        { Set::stereo(), Set::mono(), false },
        { Set::mono(), Set::stereo(), false },
        { Set::createLCR(), Set::createLCR(), false },
        { Set::quadraphonic(), Set::quadraphonic(), false },
        { Set::disabled(), Set::disabled(), false },
    };
    LumAudioProcessor p;
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (p.checkBusesLayoutSupported (layout), c.accepted) << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

// At Focus 0 every gain is 1: the output must be the input 2048 samples late, however the host
// cuts the stream, and the first 2048 samples are (FFT round-off of) silence.
TEST (Pipeline, DelayedPassThroughForAnyBlockSizes)
{
    // 13522 samples, deliberately no multiple of 64, 512 or 4096, so the stream ends partway
    // through a frame.
    const int length = 3 * 4096 + 1234;
    const auto input = test::noise (2, length);
    std::mt19937 rng (7);

    struct Cut
    {
        const char* name;
        std::function<int()> next;
    };
    // Zero is within the range, so empty blocks can turn up in the middle of the stream. The
    // generator's fixed seed keeps the sequence repeatable.
    std::uniform_int_distribution<int> sizes (0, 1500);
    const Cut cuts[] = {
        { "1", [] { return 1; } },
        { "64", [] { return 64; } },
        { "512", [] { return 512; } },
        { "4096", [] { return 4096; } },
        { "random", [&] { return sizes (rng); } },
    };

    juce::AudioBuffer<float> reference;
    for (const auto& cut : cuts)
    {
        SCOPED_TRACE (cut.name);
        // A new processor for each cut, so that each starts from silence and the outputs can be
        // compared sample by sample.
        auto p = test::makeProcessor (2);
        test::setParam (*p, "amount", 0.0f);
        const auto out = test::run (*p, input, cut.next);

        float worstSilence = 0.0f, worstDelay = 0.0f;
        for (int c = 0; c < 2; ++c)
            for (int t = 0; t < length; ++t)
            {
                // Output sample 2048 is compared with input sample 0, and output sample 5000 with
                // input 2952.
                if (t < 2048)
                    worstSilence = std::max (worstSilence, std::abs (out.getSample (c, t)));
                else
                    worstDelay = std::max (worstDelay, std::abs (out.getSample (c, t) - input.getSample (c, t - 2048)));
            }
        EXPECT_LT (worstSilence, 1e-6f);
        EXPECT_LT (worstDelay, 1e-5f);

        // The first cut, one sample at a time, becomes the reference. Later cuts must equal it bit
        // for bit, a stricter demand than the tolerances above: block size may not change even the
        // rounding.
        if (reference.getNumSamples() == 0)
            reference = out;
        else
            for (int c = 0; c < 2; ++c)
                for (int t = 0; t < length; ++t)
                    ASSERT_EQ (out.getSample (c, t), reference.getSample (c, t)) << "channel " << c << " sample " << t;
    }
}

TEST (Pipeline, ListenAtUnityGainsIsSilent)
{
    auto p = test::makeProcessor (2);
    test::setParam (*p, "amount", 0.0f);
    test::setParam (*p, "listen", 1.0f);
    // 8192 samples run well past the 2048 of latency, so the silence cannot be explained by the
    // delay alone.
    const auto out = test::run (*p, test::noise (2, 8192));
    for (int c = 0; c < 2; ++c)
        EXPECT_LT (out.getMagnitude (c, 0, 8192), 1e-5f);
}

TEST (Pipeline, MonoLayoutTouchesOnlyChannelZero)
{
    auto p = test::makeProcessor (1);
    test::setParam (*p, "amount", 0.0f);
    // Two channels go into a mono layout. Channel 1 must come back undelayed and bit-identical,
    // and its input ring must stay zero, while the check at sample 3000 against input 952 shows
    // that channel 0 was processed.
    const auto input = test::noise (2, 4096);
    const auto out = test::run (*p, input);

    for (int t = 0; t < 4096; ++t)
        ASSERT_EQ (out.getSample (1, t), input.getSample (1, t));
    EXPECT_NEAR (out.getSample (0, 3000), input.getSample (0, 3000 - 2048), 1e-5f);
    for (float x : Probe::inputRing (*p, 1))
        ASSERT_EQ (x, 0.0f);
}

TEST (Pipeline, ChannelsBeyondTwoPassUnchanged)
{
    auto p = test::makeProcessor (2);
    // The third channel is compared at the same index, so it stays undelayed while the first two
    // come out 2048 samples late.
    const auto input = test::noise (3, 4096);
    const auto out = test::run (*p, input);
    for (int t = 0; t < 4096; ++t)
        ASSERT_EQ (out.getSample (2, t), input.getSample (2, t));
}

TEST (Pipeline, EmptyBlockOnlyCountsAndRepublishes)
{
    auto p = test::makeProcessor (2);
    // 700 samples complete one frame at 512 and leave 188 towards the next, so the snapshots below
    // are taken with a frame partly filled.
    test::run (*p, test::noise (2, 700));
    const auto frames = Probe::frameCount (*p);
    const auto hold = Probe::inputPeakHold (*p);
    const auto blocks = p->blockCount.load();
    ASSERT_TRUE (p->signalPresent.load());

    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    p->processBlock (empty, midi);

    EXPECT_EQ (p->blockCount.load(), blocks + 1);
    EXPECT_EQ (Probe::frameCount (*p), frames);
    // The hold decays with elapsed samples, and an empty block has none, so it must be exactly
    // equal.
    EXPECT_EQ (Probe::inputPeakHold (*p), hold);
    EXPECT_TRUE (p->signalPresent.load());
}

TEST (Pipeline, FramesFollowTheSampleCountSincePrepare)
{
    auto p = test::makeProcessor (1);
    // A frame falls due every 512 samples, counted across calls and block sizes: 511 give none,
    // the next sample gives the first, and 1024 more make 1536, hence three.
    test::run (*p, test::noise (1, 511), 100);
    EXPECT_EQ (Probe::frameCount (*p), 0);
    test::run (*p, test::noise (1, 1), 1);
    EXPECT_EQ (Probe::frameCount (*p), 1);
    test::run (*p, test::noise (1, 1024), 1024);
    EXPECT_EQ (Probe::frameCount (*p), 3);
}

TEST (Pipeline, SignalPresentFallsAfterSilence)
{
    auto p = test::makeProcessor (1, 48000.0);
    juce::AudioBuffer<float> click (1, 512);
    click.clear();
    click.setSample (0, 0, 1.0f);
    test::run (*p, click);
    EXPECT_TRUE (p->signalPresent.load());

    // 0.3 s * ln (1 / 0.0003) = 2.43 s
    juce::AudioBuffer<float> silence (1, 512);
    int blocks = 0;
    // The bound of 1000 blocks, over 10 s, ends the loop if the flag never falls; the check on the
    // time then fails instead of the test hanging.
    while (p->signalPresent.load() && blocks < 1000)
    {
        // A new AudioBuffer holds undefined samples, so it has to be cleared before use.
        silence.clear();
        test::run (*p, silence);
        ++blocks;
    }
    // The flag is read once per block of 10.7 ms, so the time is known only to a block; 0.02 s
    // allows nearly two.
    EXPECT_NEAR (blocks * 512 / 48000.0, 2.43, 0.02);
}

TEST (Pipeline, SecondPrepareRestartsFromSilence)
{
    auto p = test::makeProcessor (2, 44100.0);
    test::setParam (*p, "amount", 0.0f);
    test::run (*p, test::noise (2, 5000));
    EXPECT_EQ (Probe::historyFrames (*p), 27);

    p->prepareToPlay (96000.0, 512);
    // The history covers about the same time at either rate, so its frame count grows: 27 frames
    // of 512 at 44.1 kHz and 58 at 96 kHz are both about 0.31 s.
    EXPECT_EQ (Probe::historyFrames (*p), 58);
    EXPECT_EQ (p->getLatencySamples(), 2048);
    // Anything left from the 5000 samples played before the second prepare would show up in the
    // first 2048 output samples.
    const auto out = test::run (*p, test::noise (2, 3000, 0.5f, 9));
    for (int c = 0; c < 2; ++c)
        EXPECT_LT (out.getMagnitude (c, 0, 2048), 1e-6f);
}

TEST (Pipeline, ProcessBeforePrepareLeavesTheBufferAlone)
{
    LumAudioProcessor p;
    auto buffer = test::noise (1, 256);
    // A deep copy, needed because processBlock() works in place and would otherwise overwrite what
    // it is compared with.
    const auto copy = buffer;
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
    for (int t = 0; t < 256; ++t)
        ASSERT_EQ (buffer.getSample (0, t), copy.getSample (0, t));
}
} // namespace
