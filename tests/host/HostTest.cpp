// SPDX-License-Identifier: MIT
// Loads the built "ZA Quelm.vst3" bundle from disk, first through the bare VST3 factory a host
// finds in the module, then through JUCE's VST3 hosting as a DAW does.

#include <juce_audio_processors/juce_audio_processors.h>

#include <pluginterfaces/base/ipluginbase.h>

#include <gtest/gtest.h>

#include "eval/VoiceLike.h"
#include "tests/TestPaths.h"

#include <X11/Xlib.h>

#include <cstdlib>
#include <dlfcn.h>
#include <random>

namespace
{
// The build's bundle, or another copy of it (the package's, unpacked) named in the environment.
const juce::File bundle { std::getenv ("QUELM_TEST_VST3_BUNDLE") != nullptr ? std::getenv ("QUELM_TEST_VST3_BUNDLE")
                                                                            : testPaths::vst3Bundle };

// Polynomial hash with base 31, computed unsigned so that long IDs wrap instead of overflowing.
// "room" goes 114, 3645, 113106, 3506395, and the last number, written in decimal, is the ID the
// parameter test expects. An empty ID gives 0. Changing an ID in the plug-in changes its number,
// so saved projects would no longer find the parameter.
int hostParameterNumber (const juce::String& id)
{
    // What the VST3 client derives from a parameter ID and hosts write into projects.
    std::uint32_t h = 0;
    // getAndAdvance both reads the character and moves the pointer, so the loop header has no step
    // of its own.
    for (auto p = id.getCharPointer(); ! p.isEmpty();)
        h = 31u * h + (std::uint32_t) p.getAndAdvance();
    // Clearing the top bit keeps the result within 0 to 2^31 - 1, so the cast to int cannot turn
    // it negative.
    return (int) (h & 0x7FFFFFFFu);
}

// Builds a 16-byte class ID from the eight bytes that differ between the classes and an
// eight-character tail they share. The manifest test spells the same IDs as hex text, where the
// tail reads 5A726E744C756D32, so an ID changed here must change there too.
std::vector<std::uint8_t> classId (std::initializer_list<std::uint8_t> head)
{
    std::vector<std::uint8_t> id (head);
    for (char c : juce::String ("ZrntLum2"))
        id.push_back ((std::uint8_t) c);
    return id;
}

TEST (Bundle, FactoryShowsIdentityAndThreeClasses)
{
    const auto binary = bundle.getChildFile ("Contents/x86_64-linux/ZA Quelm.so");
    ASSERT_TRUE (binary.existsAsFile()) << binary.getFullPathName();

    // RTLD_NOW resolves the module's symbols at load, so an unresolved function fails here with
    // dlerror's text and not later in a call. RTLD_LOCAL keeps the module's symbols from being
    // used to resolve those of libraries loaded later.
    auto* handle = dlopen (binary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (handle, nullptr) << dlerror();
    using Entry = bool (*) (void*);
    using GetFactory = Steinberg::IPluginFactory* (*) ();
    auto moduleEntry = reinterpret_cast<Entry> (dlsym (handle, "ModuleEntry"));
    // The exit function is not asserted like the other two entry points; the teardown tests it for
    // null before calling it.
    auto moduleExit = reinterpret_cast<bool (*)()> (dlsym (handle, "ModuleExit"));
    auto getFactory = reinterpret_cast<GetFactory> (dlsym (handle, "GetPluginFactory"));
    ASSERT_NE (moduleEntry, nullptr);
    ASSERT_NE (getFactory, nullptr);
    // The module has to be initialised with its own handle before the factory is asked for.
    ASSERT_TRUE (moduleEntry (handle));

    auto* factory = getFactory();
    ASSERT_NE (factory, nullptr);

    Steinberg::PFactoryInfo info;
    ASSERT_EQ (factory->getFactoryInfo (&info), Steinberg::kResultOk);
    EXPECT_STREQ (info.vendor, "Zarnet Audio");
    EXPECT_STREQ (info.email, "");
    EXPECT_EQ (info.flags, 16);

    // queryInterface hands out a reference of its own, released below in addition to the one from
    // GetPluginFactory.
    Steinberg::IPluginFactory2* factory2 = nullptr;
    ASSERT_EQ (factory->queryInterface (Steinberg::IPluginFactory2_iid, (void**) &factory2), Steinberg::kResultOk);

    struct Expected
    {
        const char* category;
        const char* subCategories;
        std::vector<std::uint8_t> cid;
    };
    // In the order of the factory's class indices, since the loop compares entry i with class i.
    // Swapping two classes fails the test even if their contents are right.
    const Expected expected[] = {
        { "Audio Module Class", "Fx", classId ({ 0xAB, 0xCD, 0xEF, 0x01, 0x91, 0x82, 0xFA, 0xEB }) },
        { "Component Controller Class", "Fx", classId ({ 0xAB, 0xCD, 0xEF, 0x01, 0x12, 0x34, 0xAB, 0xCD }) },
        { "Plugin Compatibility Class", "", classId ({ 0xAB, 0xCD, 0xEF, 0x01, 0xC0, 0xDE, 0xF0, 0x0D }) },
    };
    ASSERT_EQ (factory2->countClasses(), 3);
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE (expected[i].category);
        Steinberg::PClassInfo2 c;
        ASSERT_EQ (factory2->getClassInfo2 (i, &c), Steinberg::kResultOk);
        EXPECT_STREQ (c.category, expected[i].category);
        EXPECT_STREQ (c.subCategories, expected[i].subCategories);
        EXPECT_STREQ (c.name, "ZA Quelm");
        EXPECT_STREQ (c.vendor, "Zarnet Audio");
        EXPECT_STREQ (c.version, "1.8.0");
        EXPECT_STREQ (c.sdkVersion, "VST 3.7.12");
        EXPECT_EQ (c.cardinality, 0x7FFFFFFF);
        EXPECT_EQ (c.classFlags, 0u);
        // The SDK stores the ID as plain chars; copying it into bytes makes 0xAB compare as 171
        // and not as a negative number.
        EXPECT_EQ (std::vector<std::uint8_t> (c.cid, c.cid + 16), expected[i].cid);
    }
    // Teardown runs backwards: both references are released while the module is still initialised,
    // then the module exits, and the library is unloaded last because all of these calls run code
    // inside it.
    factory2->release();
    factory->release();
    if (moduleExit != nullptr)
        moduleExit();
    dlclose (handle);
}

TEST (Bundle, ManifestListsTheSameClasses)
{
    const auto manifest = bundle.getChildFile ("Contents/Resources/moduleinfo.json");
    ASSERT_TRUE (manifest.existsAsFile());
    // Text that does not parse yields an empty var. The name checks then fail without stopping the
    // test, and the null check on the class array ends it before anything is dereferenced.
    const auto json = juce::JSON::parse (manifest);
    EXPECT_EQ (json["Name"].toString(), "ZA Quelm");
    EXPECT_EQ (json["Version"].toString(), "1.8.0");
    EXPECT_EQ (json["Factory Info"]["Vendor"].toString(), "Zarnet Audio");

    const auto* classes = json["Classes"].getArray();
    ASSERT_NE (classes, nullptr);
    ASSERT_EQ (classes->size(), 3);
    const char* cids[] = { "ABCDEF019182FAEB5A726E744C756D32", "ABCDEF011234ABCD5A726E744C756D32", "ABCDEF01C0DEF00D5A726E744C756D32" };
    const char* categories[] = { "Audio Module Class", "Component Controller Class", "Plugin Compatibility Class" };
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ ((*classes)[i]["CID"].toString(), cids[i]);
        EXPECT_EQ ((*classes)[i]["Category"].toString(), categories[i]);
        EXPECT_EQ ((*classes)[i]["Name"].toString(), "ZA Quelm");
    }
}

// Gives each test a fresh instance, created at 44100 Hz with blocks of 512; tests that play audio
// call prepareToPlay with the rate and block size they need. A failed assertion in SetUp keeps the
// test body from running, so the bodies use `instance` without checking it.
class HostedPlugin : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The manager takes ownership of the format.
        formats.addFormat (new juce::VST3PluginFormat());
        juce::OwnedArray<juce::PluginDescription> found;
        // One description is expected although the factory holds three classes: the controller and
        // compatibility classes are not plug-ins to list.
        formats.getFormat (0)->findAllTypesForFile (found, bundle.getFullPathName());
        ASSERT_EQ (found.size(), 1) << bundle.getFullPathName();
        // Copied, because `found` deletes its descriptions when SetUp returns.
        description = *found[0];

        juce::String error;
        instance = formats.createPluginInstance (description, 44100.0, 512, error);
        ASSERT_NE (instance, nullptr) << error;
    }

    juce::AudioPluginFormatManager formats;
    juce::PluginDescription description;
    // Declared after the format manager, so it is destroyed before it.
    std::unique_ptr<juce::AudioPluginInstance> instance;
};

TEST_F (HostedPlugin, DescriptionAsTheHostListsIt)
{
    EXPECT_EQ (description.name, "ZA Quelm");
    EXPECT_EQ (description.manufacturerName, "Zarnet Audio");
    EXPECT_EQ (description.version, "1.8.0");
    EXPECT_EQ (description.pluginFormatName, "VST3");
    EXPECT_FALSE (description.isInstrument);
    EXPECT_EQ (instance->getName(), "ZA Quelm");
    EXPECT_TRUE (instance->hasEditor());
    EXPECT_FALSE (instance->acceptsMidi());
}

TEST_F (HostedPlugin, ParametersAsTheHostSeesThem)
{
    struct Row
    {
        const char* id;
        const char* name;
        const char* unit;
        // Null where the default's text is not checked.
        const char* defaultText;
    };
    // The position in this table is the parameter's index, and other tests rely on it: 0 is Focus,
    // 1 Room, 4 Listen, 7 Bypass, 8 Engine. A parameter inserted in the middle shifts those
    // numbers throughout the file.
    const Row rows[] = {
        { "amount", "Focus", "%", "50.0" },
        { "room", "Room", "s", "0.70" },
        { "start", "Start", "ms", "130" },
        { "trim", "Output", "dB", "0.0" },
        { "listen", "Listen", "", nullptr },
        { "inGain", "Input Gain", "dB", "0.0" },
        { "gainMatch", "Gain Match", "", nullptr },
        { "bypass", "Bypass", "", nullptr },
        { "engine", "Engine", "", "Classic" },
        { "link", "Link", "", "On" },
        { "voicePower", "Voice Power", "", "Learnt" },
    };
    const auto& params = instance->getParameters();
    ASSERT_EQ (params.size(), 11);
    for (int i = 0; i < 11; ++i)
    {
        SCOPED_TRACE (rows[i].id);
        // The ID can be read only through the hosted parameter type, hence the cast; a null here
        // means the host made some other kind of parameter.
        auto* p = dynamic_cast<juce::HostedAudioProcessorParameter*> (params[i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getName (64), rows[i].name);
        EXPECT_EQ (p->getLabel(), rows[i].unit);
        EXPECT_EQ (p->getParameterID(), juce::String (hostParameterNumber (rows[i].id)));
        if (rows[i].defaultText != nullptr)
            EXPECT_EQ (p->getText (p->getDefaultValue(), 64), rows[i].defaultText);
    }

    auto* bypass = instance->getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    // Compares pointers: the host's bypass must be the very object in the list, not a second
    // parameter of the same name.
    EXPECT_EQ (bypass, params[7]);
    EXPECT_EQ (bypass->getName (64), "Bypass");
}

TEST_F (HostedPlugin, LayoutsLatencyAndDelayedPassThrough)
{
    using Set = juce::AudioChannelSet;
    const auto layoutOf = [] (Set in, Set out)
    {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (in);
        l.outputBuses.add (out);
        return l;
    };
    EXPECT_TRUE (instance->checkBusesLayoutSupported (layoutOf (Set::mono(), Set::mono())));
    EXPECT_FALSE (instance->checkBusesLayoutSupported (layoutOf (Set::stereo(), Set::mono())));
    // The layout is set before prepareToPlay, as JUCE does not allow a change of buses while the
    // processor is prepared.
    ASSERT_TRUE (instance->setBusesLayout (layoutOf (Set::stereo(), Set::stereo())));

    instance->getParameters()[0]->setValueNotifyingHost (0.0f); // Focus 0: every gain is 1
    instance->prepareToPlay (44100.0, 512);
    EXPECT_EQ (instance->getLatencySamples(), 2048);

    const int length = 512 * 12;
    juce::AudioBuffer<float> input (2, length);
    std::mt19937 rng (3);
    std::normal_distribution<float> dist (0.0f, 0.3f);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            input.setSample (c, i, dist (rng));

    // Processing is in place, so the output starts as a copy and `input` stays untouched for the
    // comparison.
    juce::AudioBuffer<float> output (input);
    juce::MidiBuffer midi;
    for (int pos = 0; pos < length; pos += 512)
    {
        // The view refers to the output's own memory from `pos` on; nothing is copied, and the
        // processed block lands where it belongs.
        juce::AudioBuffer<float> view (output.getArrayOfWritePointers(), 2, pos, 512);
        instance->processBlock (view, midi);
    }
    instance->releaseResources();

    // Sample 2048 is compared with input sample 0, and the last one, 6143, with 4095. The small
    // tolerance leaves room for rounding in the processing, which still runs at Focus 0.
    float worst = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int t = 2048; t < length; ++t)
            worst = std::max (worst, std::abs (output.getSample (c, t) - input.getSample (c, t - 2048)));
    EXPECT_LT (worst, 1e-5f);
    // The first 2048 samples must be silence. As the buffer held noise there before, this also
    // shows that the plug-in overwrote it.
    EXPECT_LT (output.getMagnitude (0, 2048), 1e-6f);
}
} // namespace

namespace
{
TEST_F (HostedPlugin, StateSavedThroughTheHostRestoresIntoANewInstance)
{
    auto& params = instance->getParameters();
    params[0]->setValueNotifyingHost (0.25f); // Focus
    params[1]->setValueNotifyingHost (0.8f);  // Room
    params[4]->setValueNotifyingHost (1.0f);  // Listen
    params[8]->setValueNotifyingHost (1.0f);  // Engine: Predict
    juce::MemoryBlock state;
    instance->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    juce::String error;
    // Made from the same description and left at its defaults, so what matches the first instance
    // afterwards came from the state.
    auto second = formats.createPluginInstance (description, 44100.0, 512, error);
    ASSERT_NE (second, nullptr) << error;
    second->setStateInformation (state.getData(), (int) state.getSize());
    // The plug-in snaps values to their steps; the host shows both as the same text.
    for (int i : { 0, 1, 4, 8 })
        EXPECT_EQ (second->getParameters()[i]->getCurrentValueAsText(), params[i]->getCurrentValueAsText()) << i;
    EXPECT_EQ (second->getParameters()[8]->getCurrentValueAsText(), "Predict");
    // A fixed text for the normalised 0.8, which catches a change in how Room maps to seconds;
    // comparing the two instances alone would miss it, as both would shift together.
    EXPECT_EQ (second->getParameters()[1]->getCurrentValueAsText(), "2.13");
    // Start was not touched above, so restoring must leave it equal to the first instance's as
    // well.
    EXPECT_EQ (second->getParameters()[2]->getValue(), params[2]->getValue());
}

TEST_F (HostedPlugin, HostBypassIsThePluginsOwnLatencyAlignedBypass)
{
    instance->getBypassParameter()->setValueNotifyingHost (1.0f);
    EXPECT_EQ (instance->getParameters()[7]->getValue(), 1.0f);
    instance->prepareToPlay (48000.0, 256);

    // At 48000 Hz the 8 ms fade takes 384 samples, which fits in the 512 allowed after the
    // latency. The comparison therefore starts at 2560 and covers the remaining 7680 samples.
    const int length = 256 * 40;
    juce::AudioBuffer<float> input (1, length);
    std::mt19937 rng (5);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
    for (int i = 0; i < length; ++i)
        input.setSample (0, i, dist (rng));
    juce::AudioBuffer<float> output (input);
    juce::MidiBuffer midi;
    for (int pos = 0; pos < length; pos += 256)
    {
        juce::AudioBuffer<float> view (output.getArrayOfWritePointers(), 1, pos, 256);
        instance->processBlock (view, midi);
    }
    instance->releaseResources();

    // Once the 8 ms fade is over the output is the input, 2048 samples late, bit for bit.
    for (int t = 2048 + 512; t < length; ++t)
        ASSERT_EQ (output.getSample (0, t), input.getSample (0, t - 2048)) << t;
}
} // namespace

namespace
{
/** A voice in an exponential room of `t60` seconds: velvet noise (a random-signed impulse every
    2 ms on average) whose energy falls by 60 dB in t60, convolved sparsely. */
std::vector<float> voiceInRoom (double rate, double t60)
{
    const auto dry = voice::syllables (rate, 40).samples;
    std::mt19937 rng (21);
    std::uniform_real_distribution<double> uniform (0.0, 1.0);
    // The first tap is the direct sound, at delay 0 and full gain.
    std::vector<std::pair<size_t, float>> taps { { 0, 1.0f } };
    // 96 samples at 48000 Hz.
    const auto spacing = (size_t) (0.002 * rate);
    // Reflections start 5 ms after the direct sound and stop at 1.2 times t60, where they have
    // decayed by 72 dB. For 0.9 s at 48000 Hz that is samples 240 to 51840, about 540 taps.
    for (size_t at = (size_t) (0.005 * rate); at < (size_t) (1.2 * t60 * rate); at += spacing)
    {
        const auto where = at + (size_t) (uniform (rng) * (double) spacing);
        // The exponent -3 makes the amplitude fall by a factor of 1000, which is 60 dB, once
        // `where` reaches t60. Halfway there the gain is 0.35 * 10^-1.5, about 0.011.
        const double gain = 0.35 * std::pow (10.0, -3.0 * (double) where / (t60 * rate));
        taps.push_back ({ where, (float) (uniform (rng) < 0.5 ? -gain : gain) });
    }
    // As long as the dry voice, so the reverberation after its end is cut off. The loop reads
    // `dry` and writes `wet`, so reflections do not feed into one another.
    std::vector<float> wet (dry.size(), 0.0f);
    for (const auto& [delay, gain] : taps)
        for (size_t i = delay; i < wet.size(); ++i)
            wet[i] += gain * dry[i - delay];
    return wet;
}

/** What a host hears of one parameter: values and gestures. */
struct ParameterLog : juce::AudioProcessorParameter::Listener
{
    // Entries are kept in order of arrival, so a click that sets a value in one gesture reads
    // "begin", "set ...", "end".
    void parameterValueChanged (int, float value) override { events.add ("set " + juce::String (value, 4)); }
    void parameterGestureChanged (int, bool starting) override { events.add (starting ? "begin" : "end"); }
    juce::StringArray events;
};

// Runs the message loop for `ms` milliseconds. Timers and window events are handled during this
// time, so the click test has to pump wherever it expects the editor to react; call it on the
// message thread.
void pump (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

/** Xlib, opened for the click test alone and closed after it: linked into this program, it
    would outlive the bundle's own copy of it, and LeakSanitizer reports the loader's bookkeeping
    of the libraries the bundle loaded on top of it. */
struct Xlib
{
    // If the library cannot be opened, the function pointers keep their null initialisers and
    // ready() returns false.
    Xlib() : handle (dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL))
    {
        if (handle == nullptr)
            return;
        openDisplay = reinterpret_cast<decltype (openDisplay)> (dlsym (handle, "XOpenDisplay"));
        closeDisplay = reinterpret_cast<decltype (closeDisplay)> (dlsym (handle, "XCloseDisplay"));
        translate = reinterpret_cast<decltype (translate)> (dlsym (handle, "XTranslateCoordinates"));
        sendEvent = reinterpret_cast<decltype (sendEvent)> (dlsym (handle, "XSendEvent"));
        flush = reinterpret_cast<decltype (flush)> (dlsym (handle, "XFlush"));
        setHandler = reinterpret_cast<decltype (setHandler)> (dlsym (handle, "XSetErrorHandler"));
        // A bare X server lacks the window-manager atoms the plug-in's window asks for, and a
        // plug-in build of JUCE leaves X errors to Xlib's default handler, which ends the process.
        if (setHandler != nullptr)
            previous = setHandler ([] (Display*, XErrorEvent*) { return 0; });
    }
    ~Xlib()
    {
        if (handle == nullptr)
            return;
        // The earlier handler goes back before the library is closed, since the call itself goes
        // through a pointer into it.
        if (setHandler != nullptr)
            setHandler (previous);
        dlclose (handle);
    }
    // The error handler's setter is left out on purpose: the click can be sent without it, and
    // both places that use it test it for null.
    bool ready() const
    {
        return openDisplay != nullptr && closeDisplay != nullptr && translate != nullptr && sendEvent != nullptr && flush != nullptr;
    }

    // Closed by the destructor, so pass this struct by reference, as clickInWindow does; a copy
    // would close the library a second time.
    void* handle;
    XErrorHandler previous = nullptr;
    Display* (*openDisplay) (const char*) = nullptr;
    int (*closeDisplay) (Display*) = nullptr;
    Bool (*translate) (Display*, ::Window, ::Window, int, int, int*, int*, ::Window*) = nullptr;
    Status (*sendEvent) (Display*, ::Window, Bool, long, XEvent*) = nullptr;
    int (*flush) (Display*) = nullptr;
    XErrorHandler (*setHandler) (XErrorHandler) = nullptr;
};

/** A click as the X server delivers one: press and release at `at` (window coordinates) in the
    deepest window there, the plug-in's own inside the host's. */
void clickInWindow (const Xlib& x11, ::Window top, juce::Point<int> at)
{
    // A connection separate from the plug-in's, to the display named by the DISPLAY variable.
    auto* display = x11.openDisplay (nullptr);
    ASSERT_NE (display, nullptr);
    // Walk down: at each level, the child window under the point.
    ::Window target = top, child = 0;
    int x = at.x, y = at.y;
    // At most eight levels, which bounds the walk whatever the window tree looks like.
    for (int depth = 0; depth < 8; ++depth)
    {
        int cx = 0, cy = 0;
        ::Window under = 0;
        // Translating from a window to itself leaves the point as it is; the call is made for its
        // last result, the child containing the point, which is 0 at the deepest window.
        x11.translate (display, target, target, x, y, &cx, &cy, &under);
        if (under == 0)
            break;
        // Now into the child's coordinates: for a child placed at (10, 20), the point (524, 331)
        // becomes (514, 311).
        x11.translate (display, target, under, x, y, &cx, &cy, &child);
        target = under;
        x = cx;
        y = cy;
    }
    for (const int type : { ButtonPress, ButtonRelease })
    {
        XEvent event {};
        event.xbutton.type = type;
        event.xbutton.display = display;
        event.xbutton.window = target;
        event.xbutton.root = DefaultRootWindow (display);
        event.xbutton.x = x;
        event.xbutton.y = y;
        event.xbutton.same_screen = True;
        event.xbutton.button = Button1;
        // X reports the buttons as they were just before the event, so the release carries button
        // 1 as held and the press carries none.
        event.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
        event.xbutton.time = CurrentTime;
        x11.sendEvent (display, target, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &event);
        // Xlib buffers requests, and pump does not touch this connection, so without the flush the
        // event could sit in the buffer while the editor waits for it.
        x11.flush (display);
        pump (60);
    }
    x11.closeDisplay (display);
}

// The room heard, offered in the plug-in's own window under Listen, set by a click there: the
// host sees Room change inside one gesture.
TEST_F (HostedPlugin, ClickOnTheRoomHeardSetsRoomInOneGestureTheHostSees)
{
    const double rate = 48000.0;
    juce::AudioProcessor::BusesLayout stereo;
    stereo.inputBuses.add (juce::AudioChannelSet::stereo());
    stereo.outputBuses.add (juce::AudioChannelSet::stereo());
    ASSERT_TRUE (instance->setBusesLayout (stereo));
    instance->prepareToPlay (rate, 512);
    // Declared before the editor, so that even when an assertion ends the test early the editor is
    // destroyed first, with X errors still ignored.
    const Xlib x11;
    ASSERT_TRUE (x11.ready()) << "libX11.so.6 cannot be opened";

    std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    // Gives the editor a native window, without which it has no peer to take the click's target
    // from.
    editor->addToDesktop (0);
    editor->setVisible (true);
    pump (300);
    // The click position below is in pixels and holds only for an unscaled window.
    ASSERT_EQ (editor->getWidth(), 828) << "the window at scale 1";

    const auto wet = voiceInRoom (rate, 0.9);
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    // Whole blocks only; a remainder shorter than 512 samples is not played.
    for (size_t at = 0; at + 512 <= wet.size(); at += 512)
    {
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, wet.data() + at, 512);
        instance->processBlock (block, midi);
        // 94 blocks are 48128 samples, about a second of audio, after which the editor's timers
        // get a turn.
        if ((at / 512) % 94 == 0)
            pump (10);
    }
    pump (1000); // the editor's timer shows the line

    auto* room = instance->getParameters()[1];
    ASSERT_EQ (room->getName (64), "Room");
    const float before = room->getValue();
    ParameterLog host;
    // Added only after the audio has played, so the log starts with what the clicks cause.
    room->addListener (&host);
    // The line under Listen: the content sits 64 px right of the window's edge, the line 4 px
    // below the Listen pill (content y 322 to 340), centred under it (x 270 to 650). On a loaded
    // machine under the sanitizers the editor's timer ticks late, and the line may not be there
    // yet: where the click finds nothing (the place is empty without it), it is tried again.
    for (int attempt = 0; attempt < 20 && host.events.isEmpty(); ++attempt)
    {
        if (attempt > 0)
            pump (1000);
        // Both coordinates are midpoints: 460 lies between 270 and 650, and 331 between 322 and
        // 340.
        clickInWindow (x11, (::Window) (juce::pointer_sized_int) editor->getPeer()->getNativeHandle(), { 64 + 460, 331 });
        pump (500);
    }
    // Removed before the assertions, which may return early and destroy the log while the
    // parameter still pointed to it.
    room->removeListener (&host);

    ASSERT_GE (host.events.size(), 3) << "no gesture: " << host.events.joinIntoString (", ");
    EXPECT_EQ (host.events[0], "begin");
    EXPECT_TRUE (host.events[1].startsWith ("set ")) << host.events[1];
    EXPECT_EQ (host.events[host.events.size() - 1], "end");
    EXPECT_NE (room->getValue(), before);
    const float seconds = room->getText (room->getValue(), 64).getFloatValue();
    // Room must land near the 0.9 s the voice was given, between 0.75 and 1.05, so a click that
    // set just any value would fail.
    EXPECT_NEAR (seconds, 0.9f, 0.15f) << room->getText (room->getValue(), 64);
    std::printf ("the host saw Room set to %s s\n", room->getText (room->getValue(), 64).toRawUTF8());

    // The processor is told before the editor goes, so that it does not keep a pointer to a
    // deleted one.
    instance->editorBeingDeleted (editor.get());
    editor.reset();
    instance->releaseResources();
}
} // namespace
