// SPDX-License-Identifier: MIT
// Loads the built LV2 bundles (mono and stereo) from disk through JUCE's LV2 hosting (lilv
// underneath), which sets parameters the way LV2 hosts do for this plug-in: patch:Set messages on
// its control port. Their output must be the renderer's, shifted by the reported latency.

#include "tests/TestPaths.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>
#include <dlfcn.h>
#include <ostream>
#include <random>
#include <vector>

namespace
{
struct Bundle
{
    const char* path;
    const char* uri;
    const char* name;
    int channels;
};

void PrintTo (const Bundle& bundle, std::ostream* os) { *os << bundle.name; }

const std::vector<Bundle> bundles = []
{
    std::vector<Bundle> b { { testPaths::lv2Bundle, "https://zarnet.audio/plugins/quelm", "ZA Quelm", 1 } };
    if (*testPaths::lv2StereoBundle != 0)
        b.push_back ({ testPaths::lv2StereoBundle, "https://zarnet.audio/plugins/quelm-stereo", "ZA Quelm (stereo)", 2 });
    return b;
}();

class Lv2Plugin : public ::testing::TestWithParam<Bundle>
{
protected:
    void SetUp() override
    {
        formats.addFormat (new juce::LV2PluginFormat());
        juce::OwnedArray<juce::PluginDescription> found;
        formats.getFormat (0)->findAllTypesForFile (found, bundlePath());
        ASSERT_EQ (found.size(), 1) << bundlePath();
        description = *found[0];
    }

    /** The bundle's path: this build's, or the same in the build QUELM_LV2_STATES_FROM names
        (for DISABLED_WriteStoredStates; the host keeps the first bundle it loads under a URI). */
    juce::String bundlePath() const
    {
        const juce::String path = juce::File (GetParam().path).getFullPathName();
        const auto* from = std::getenv ("QUELM_LV2_STATES_FROM");
        if (from == nullptr)
            return path;
        auto build = juce::File (testPaths::lv2Bundle);
        for (int i = 0; i < 5; ++i) // .../plugin/ZAQuelm_artefacts/Release/LV2/ZA Quelm.lv2
            build = build.getParentDirectory();
        return path.replace (build.getFullPathName(), from);
    }

    int channels() const { return GetParam().channels; }

    std::unique_ptr<juce::AudioPluginInstance> create (double rate)
    {
        juce::String error;
        auto p = formats.createPluginInstance (description, rate, 512, error);
        EXPECT_NE (p, nullptr) << error;
        return p;
    }

    juce::AudioPluginFormatManager formats;
    juce::PluginDescription description;
};

juce::AudioProcessorParameter* find (juce::AudioPluginInstance& p, const juce::String& name)
{
    for (auto* param : p.getParameters())
        if (param->getName (64) == name)
            return param;
    ADD_FAILURE() << "no parameter " << name;
    return nullptr;
}

/** Noise bursts in a decaying room, which every setting changes audibly; each channel its own. */
juce::AudioBuffer<float> bursts (double rate, int channels)
{
    const int n = (int) (rate * 1.5);
    juce::AudioBuffer<float> b (channels, n);
    for (int c = 0; c < channels; ++c)
    {
        std::mt19937 rng ((unsigned) (9 + c));
        std::normal_distribution<float> dist (0.0f, 0.3f);
        float tail = 0.0f;
        for (int i = 0; i < n; ++i)
        {
            const bool on = std::fmod ((double) i / rate + 0.1 * c, 0.5) < 0.12;
            tail = tail * (float) std::exp (-6.9 / (0.8 * rate)) + (on ? dist (rng) * 0.05f : 0.0f);
            b.setSample (c, i, (on ? dist (rng) : 0.0f) + tail * dist (rng));
        }
    }
    return b;
}

void writeWav (const juce::File& file, const juce::AudioBuffer<float>& b, double rate)
{
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream = file.createOutputStream();
    ASSERT_NE (stream, nullptr);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, (unsigned) b.getNumChannels(), 32, {}, 0));
    ASSERT_NE (writer, nullptr);
    stream.release();
    ASSERT_TRUE (writer->writeFromFloatArrays (b.getArrayOfReadPointers(), b.getNumChannels(), b.getNumSamples()));
}

juce::AudioBuffer<float> readWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> b ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&b, 0, b.getNumSamples(), 0, true, true);
    return b;
}

/** What quelm-render makes of `input` with `args` (the latency removed); empty where it fails. */
juce::AudioBuffer<float> rendered (const juce::AudioBuffer<float>& input, double rate, const juce::String& args)
{
    const auto work = juce::File::createTempFile ("lv2");
    if (! work.createDirectory())
        return {};
    const auto in = work.getChildFile ("in.wav"), out = work.getChildFile ("out.wav");
    writeWav (in, input, rate);
    juce::StringArray command { testPaths::renderBinary, "--quiet" };
    command.addTokens (args, false);
    command.add (in.getFullPathName());
    command.add (out.getFullPathName());
    juce::ChildProcess render;
    juce::AudioBuffer<float> result;
    if (render.start (command))
    {
        const auto log = render.readAllProcessOutput();
        if (render.getExitCode() == 0)
            result = readWav (out);
        else
            ADD_FAILURE() << log;
    }
    work.deleteRecursively();
    return result;
}

/** `input` through `p` in blocks of 512, and a latency's worth more: the output, 2048 samples late. */
juce::AudioBuffer<float> played (juce::AudioPluginInstance& p, const juce::AudioBuffer<float>& input)
{
    const int n = input.getNumSamples(), total = n + 2048;
    juce::AudioBuffer<float> output (input.getNumChannels(), total);
    output.clear();
    for (int c = 0; c < input.getNumChannels(); ++c)
        output.copyFrom (c, 0, input, c, 0, n);
    juce::MidiBuffer midi;
    for (int pos = 0; pos < total; pos += 512)
    {
        juce::AudioBuffer<float> view (output.getArrayOfWritePointers(), output.getNumChannels(), pos, std::min (512, total - pos));
        p.processBlock (view, midi);
    }
    return output;
}

/** The RMS of `expected` less `output` 2048 samples later, relative to `expected`'s; the test fails
    where `expected` is silent or of another shape. */
double differenceFrom (const juce::AudioBuffer<float>& expected, const juce::AudioBuffer<float>& output)
{
    EXPECT_EQ (expected.getNumChannels(), output.getNumChannels());
    EXPECT_EQ (expected.getNumSamples() + 2048, output.getNumSamples());
    double difference = 0.0, signal = 0.0;
    for (int c = 0; c < std::min (expected.getNumChannels(), output.getNumChannels()); ++c)
        for (int t = 0; t < std::min (expected.getNumSamples(), output.getNumSamples() - 2048); ++t)
        {
            const double a = expected.getSample (c, t), b = output.getSample (c, t + 2048);
            difference += (a - b) * (a - b);
            signal += a * a;
        }
    EXPECT_GT (signal, 0.1); // what Listen plays at Focus 25 % gives 0.7 in mono
    return std::sqrt (difference / std::max (signal, 1e-30));
}

// The same settings through the LV2 bundle and through quelm-render (which removes the latency):
// LV2 parameters are plain values over their declared ranges, and bypass is the enabled port.
TEST_P (Lv2Plugin, OutputIsTheRenderersShiftedByTheLatency)
{
    struct Setting
    {
        const char* args;
        float focus, room, start, listen, engine;
    };
    const Setting settings[] = { { "--focus 0", 0.0f, 0.7f, 130.0f, 0.0f, 0.0f },
                                 { "--focus 80 --room 1.2 --start 60", 80.0f, 1.2f, 60.0f, 0.0f, 0.0f },
                                 { "--focus 100 --room 0.4 --listen on", 100.0f, 0.4f, 130.0f, 1.0f, 0.0f },
                                 { "--focus 90 --room 0.9 --start 80 --engine predict", 90.0f, 0.9f, 80.0f, 0.0f, 1.0f } };
    for (const double rate : { 44100.0, 48000.0 })
    {
        const auto input = bursts (rate, channels());
        for (const auto& s : settings)
        {
            const auto where = juce::String (rate) + " Hz, " + s.args;
            const auto expected = rendered (input, rate, s.args);
            ASSERT_EQ (expected.getNumSamples(), input.getNumSamples()) << where;

            auto p = create (rate);
            ASSERT_NE (p, nullptr);
            // After prepareToPlay, which in JUCE's hosting makes a new instance and gives it the
            // control ports' values as they were (values set before it wait for a block).
            p->prepareToPlay (rate, 512);
            find (*p, "Focus")->setValueNotifyingHost (s.focus / 100.0f);
            find (*p, "Room")->setValueNotifyingHost ((s.room - 0.2f) / 2.8f);
            find (*p, "Start")->setValueNotifyingHost ((s.start - 20.0f) / 280.0f);
            find (*p, "Listen")->setValueNotifyingHost (s.listen);
            find (*p, "Engine")->setValueNotifyingHost (s.engine);
            const auto output = played (*p, input);
            // LV2 reports latency on an output port, which the host reads after the first run.
            EXPECT_EQ (p->getLatencySamples(), 2048) << where;
            p->releaseResources();
            EXPECT_LT (differenceFrom (expected, output), 1e-5) << where;
        }
    }
}

TEST_P (Lv2Plugin, DescriptionParametersLatencyAndLayouts)
{
    EXPECT_EQ (description.name, GetParam().name);
    EXPECT_EQ (description.manufacturerName, "Zarnet Audio");
    EXPECT_EQ (description.pluginFormatName, "LV2");
    EXPECT_EQ (description.fileOrIdentifier, GetParam().uri);
    auto p = create (48000.0);
    ASSERT_NE (p, nullptr);

    // The control ports with the texts of their defaults (the stereo plug-in's Link among them);
    // the host adds its own Bypass for the enabled port. The engine and the voice power are
    // enumerations whose scale points name their values.
    struct Row
    {
        const char* name;
        const char* defaultText;
    };
    const Row rows[] = { { "Focus", "50" },       { "Room", "0.7" },          { "Start", "130" },      { "Output", "0" },
                         { "Listen", "Off" },     { "Input Gain", "0" },      { "Gain Match", "Off" }, { "Bypass", "Off" },
                         { "Engine", "Classic" }, { "Voice Power", "Learnt" } };
    juce::StringArray names;
    for (auto* param : p->getParameters())
        names.add (param->getName (64));
    for (const auto& row : rows)
        if (auto* param = find (*p, row.name))
            EXPECT_EQ (param->getText (param->getDefaultValue(), 64), row.defaultText) << row.name;
    if (channels() == 2)
        if (auto* link = find (*p, "Link"))
            EXPECT_EQ (link->getText (link->getDefaultValue(), 64), "On");
    EXPECT_EQ (names.size(), channels() == 2 ? 12 : 11) << names.joinIntoString (", ");
    EXPECT_NE (p->getBypassParameter(), nullptr);

    // One layout each: the plug-in's default, as JUCE's LV2 client declares no other.
    EXPECT_EQ (p->getTotalNumInputChannels(), channels());
    EXPECT_EQ (p->getTotalNumOutputChannels(), channels());
    juce::AudioProcessor::BusesLayout other;
    const auto otherSet = channels() == 1 ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::mono();
    other.inputBuses.add (otherSet);
    other.outputBuses.add (otherSet);
    EXPECT_FALSE (p->checkBusesLayoutSupported (other));

    p->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> block (channels(), 512);
    block.clear();
    juce::MidiBuffer midi;
    p->processBlock (block, midi);
    EXPECT_EQ (p->getLatencySamples(), 2048);
}

/** Which parameters the host heard of (a value from the plug-in), by name. */
struct HeardValues : juce::AudioProcessorParameter::Listener
{
    explicit HeardValues (juce::AudioPluginInstance& p) : plugin (p)
    {
        for (auto* param : plugin.getParameters())
            param->addListener (this);
    }
    ~HeardValues() override
    {
        for (auto* param : plugin.getParameters())
            param->removeListener (this);
    }
    void parameterValueChanged (int index, float) override { names.addIfNotAlreadyThere (plugin.getParameters()[index]->getName (64)); }
    void parameterGestureChanged (int, bool) override {}
    juce::AudioPluginInstance& plugin;
    juce::StringArray names;
};

// Through LV2's state extension: what one instance saves, a new one restores, and the host hears
// every restored value from the plug-in, changed or not, so its own controls show them.
TEST_P (Lv2Plugin, StateRestoresIntoANewInstance)
{
    auto p = create (48000.0);
    ASSERT_NE (p, nullptr);
    p->prepareToPlay (48000.0, 512);
    find (*p, "Focus")->setValueNotifyingHost (0.25f);
    find (*p, "Room")->setValueNotifyingHost (0.5f);
    find (*p, "Listen")->setValueNotifyingHost (1.0f);
    // Parameter changes reach an LV2 plug-in with the next block.
    juce::AudioBuffer<float> block (channels(), 512);
    block.clear();
    juce::MidiBuffer midi;
    p->processBlock (block, midi);
    juce::MemoryBlock state;
    p->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    auto second = create (48000.0);
    ASSERT_NE (second, nullptr);
    second->prepareToPlay (48000.0, 512);
    second->processBlock (block, midi);
    HeardValues heard (*second);
    second->setStateInformation (state.getData(), (int) state.getSize());
    // The host learns the restored values from the plug-in's messages, sent from its next block.
    second->processBlock (block, midi);
    for (const char* name : { "Focus", "Room", "Start", "Output", "Listen", "Input Gain", "Gain Match", "Bypass" })
        EXPECT_TRUE (heard.names.contains (name)) << name << " not heard; heard: " << heard.names.joinIntoString (", ");
    for (const char* name : { "Focus", "Room", "Listen", "Start" })
        EXPECT_EQ (find (*second, name)->getCurrentValueAsText(), find (*p, name)->getCurrentValueAsText()) << name;
    EXPECT_EQ (find (*second, "Focus")->getCurrentValueAsText(), "25");
    EXPECT_EQ (find (*second, "Listen")->getCurrentValueAsText(), "On");
}

/** While it lives, X errors are ignored: a bare X server lacks the window-manager atoms the
    plug-in's window asks for, and a plug-in build of JUCE leaves X errors to Xlib's default
    handler, which ends the process. */
struct IgnoredXErrors
{
    using Handler = int (*) (void*, void*);
    IgnoredXErrors() : handle (dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL))
    {
        if (handle != nullptr)
            set = reinterpret_cast<Handler (*) (Handler)> (dlsym (handle, "XSetErrorHandler"));
        if (set != nullptr)
            previous = set ([] (void*, void*) { return 0; });
    }
    ~IgnoredXErrors()
    {
        if (set != nullptr)
            set (previous);
        if (handle != nullptr)
            dlclose (handle);
    }
    void* handle = nullptr;
    Handler (*set) (Handler) = nullptr;
    Handler previous = nullptr;
};

/** The values the stored states of earlier releases hold (tests/lv2-states), as quelm-render's
    options and as the parameters' names and values. */
const char* const storedArgs =
    "--focus 25 --room 2 --start 50 --trim 3 --listen on --in-gain -6 --gain-match on --engine predict --link off --voice-power observed";
const std::pair<const char*, const char*> storedTexts[] = { { "Focus", "25" },      { "Room", "2" },        { "Start", "50" },
                                                            { "Output", "3" },      { "Listen", "On" },     { "Input Gain", "-6" },
                                                            { "Gain Match", "On" }, { "Engine", "Predict" } };

juce::File storedState (const Bundle& bundle, const char* release)
{
    return juce::File (testPaths::lv2States)
        .getChildFile (juce::String (bundle.channels == 1 ? "mono" : "stereo") + "-" + release + ".state");
}

// Writes the state files the next test reads, with the bundles of the build given in
// QUELM_LV2_STATES_FROM (a build directory of the release they stand for) and the release's
// version in QUELM_LV2_STATES_RELEASE; does nothing without them. Run it on its own:
//   QUELM_LV2_STATES_FROM=OLD/build QUELM_LV2_STATES_RELEASE=1.7.4 quelm_host_tests \
//     --gtest_also_run_disabled_tests --gtest_filter='*WriteStoredStates*'

TEST_P (Lv2Plugin, DISABLED_WriteStoredStates)
{
    const auto* from = std::getenv ("QUELM_LV2_STATES_FROM");
    const auto* release = std::getenv ("QUELM_LV2_STATES_RELEASE");
    if (from == nullptr || release == nullptr)
        GTEST_SKIP() << "QUELM_LV2_STATES_FROM and QUELM_LV2_STATES_RELEASE not given";
    auto p = create (48000.0);
    ASSERT_NE (p, nullptr);
    p->prepareToPlay (48000.0, 512);
    const float values[] = {
        25.0f / 100.0f, (2.0f - 0.2f) / 2.8f, (50.0f - 20.0f) / 280.0f, (3.0f + 12.0f) / 24.0f, 1.0f, (-6.0f + 24.0f) / 48.0f, 1.0f, 1.0f
    };
    for (size_t i = 0; i < std::size (storedTexts); ++i)
        find (*p, storedTexts[i].first)->setValueNotifyingHost (values[i]);
    juce::AudioBuffer<float> block (channels(), 512);
    block.clear();
    juce::MidiBuffer midi;
    p->processBlock (block, midi);
    for (const auto& [name, text] : storedTexts) // the engine as a number where it had no names
        if (juce::String (name) != "Engine")
            ASSERT_EQ (find (*p, name)->getCurrentValueAsText(), text) << name;
    ASSERT_EQ (find (*p, "Engine")->getValue(), 1.0f);
    juce::MemoryBlock state;
    p->getStateInformation (state);
    ASSERT_TRUE (storedState (GetParam(), release).replaceWithData (state.getData(), state.getSize()));
}

// A session saved with the release before the controls were LV2 control ports (1.7.4, whose state
// holds no value for them) sounds the same: restored into today's plug-in, the output is
// quelm-render's with the values it holds, though the host's controls still read their defaults.
// Once the window opens, it gives them its values, so that they read what plays.
TEST_P (Lv2Plugin, AStateStoredByTheLastReleaseSoundsTheSame)
{
    juce::MemoryBlock state;
    ASSERT_TRUE (storedState (GetParam(), "1.7.4").loadFileAsData (state));
    const double rate = 48000.0;
    // Half a second of silence first: the gains the state sets glide there from their defaults,
    // where the renderer sets them before it starts.
    auto input = bursts (rate, channels());
    input.clear (0, 24000);
    const auto expected = rendered (input, rate, storedArgs);
    ASSERT_EQ (expected.getNumSamples(), input.getNumSamples());

    auto p = create (rate);
    ASSERT_NE (p, nullptr);
    p->prepareToPlay (rate, 512);
    p->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (find (*p, "Focus")->getCurrentValueAsText(), "50"); // the port's default: the state held none
    EXPECT_LT (differenceFrom (expected, played (*p, input)), 1e-5);

    const IgnoredXErrors ignored;
    std::unique_ptr<juce::AudioProcessorEditor> editor (p->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    editor->addToDesktop (0);
    editor->setVisible (true);
    juce::AudioBuffer<float> block (channels(), 512);
    block.clear();
    juce::MidiBuffer midi;
    for (int i = 0; i < 4; ++i)
    {
        p->processBlock (block, midi);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }
    for (const auto& [name, text] : storedTexts)
        EXPECT_EQ (find (*p, name)->getCurrentValueAsText(), text) << name;
    p->editorBeingDeleted (editor.get());
    editor.reset();
}

// The host's bypass (LV2's enabled port) is the plug-in's own: the input, delayed by the latency.
TEST_P (Lv2Plugin, HostBypassPassesTheDelayedInput)
{
    auto p = create (48000.0);
    ASSERT_NE (p, nullptr);
    // After prepareToPlay: activating the plug-in, JUCE's LV2 host puts the enabled port back to
    // its default.
    p->prepareToPlay (48000.0, 512);
    p->getBypassParameter()->setValueNotifyingHost (1.0f);
    const int length = 512 * 16;
    juce::AudioBuffer<float> input (channels(), length);
    std::mt19937 rng (5);
    std::normal_distribution<float> dist (0.0f, 0.3f);
    for (int c = 0; c < channels(); ++c)
        for (int i = 0; i < length; ++i)
            input.setSample (c, i, dist (rng));
    juce::AudioBuffer<float> output (input);
    juce::MidiBuffer midi;
    for (int pos = 0; pos < length; pos += 512)
    {
        juce::AudioBuffer<float> view (output.getArrayOfWritePointers(), channels(), pos, 512);
        p->processBlock (view, midi);
    }
    // After the first block (where the bypass arrives and fades in), the delayed input exactly.
    float worst = 0.0f;
    for (int c = 0; c < channels(); ++c)
        for (int t = 4096; t < length; ++t)
            worst = std::max (worst, std::abs (output.getSample (c, t) - input.getSample (c, t - 2048)));
    EXPECT_EQ (worst, 0.0f);
}

INSTANTIATE_TEST_SUITE_P (Bundles, Lv2Plugin, ::testing::ValuesIn (bundles),
                          [] (const ::testing::TestParamInfo<Bundle>& info) { return info.param.channels == 1 ? "Mono" : "Stereo"; });
} // namespace
