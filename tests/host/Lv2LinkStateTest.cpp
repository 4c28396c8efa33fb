// SPDX-License-Identifier: MIT
// The stereo LV2 plug-in's state through the LV2 C API, as a host stores and restores a session:
// a session stored before Link or the voice power had a port holds the port's default (on,
// learnt) beside a state that plays its channels apart and by the power heard, and it plays as
// stored; a session stored since plays what its ports say; a damaged state string changes nothing.

#include "tests/Lv2CHost.h"
#include "tests/TestPaths.h"

#include <juce_core/juce_core.h>

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <dlfcn.h>
#include <map>
#include <string>
#include <vector>

namespace
{
using lv2host::Session;
using lv2host::Uris;

/** The stereo plug-in, loaded from its bundle, its ports connected. */
struct StereoPlugin
{
    Uris uris;
    LV2_URID_Map map { &uris, Uris::map };
    std::int32_t block = 512;
    std::array<LV2_Options_Option, 2> options {};
    LV2_Feature mapFeature { LV2_URID__map, &map }, optionsFeature { LV2_OPTIONS__options, nullptr },
        bounded { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    std::array<const LV2_Feature*, 4> features { &mapFeature, &optionsFeature, &bounded, nullptr };
    void* library = nullptr;
    const LV2_Descriptor* descriptor = nullptr;
    const LV2_State_Interface* state = nullptr;
    LV2_Handle instance = nullptr;
    std::vector<float> audio = std::vector<float> (4 * 512, 0.0f);
    alignas (8) std::array<std::uint8_t, 8192> atomIn {}, atomOut {};
    float latency = 0.0f, freeWheeling = 0.0f, enabled = 1.0f;
    std::array<float, 11> controls { 50.0f, 0.7f, 130.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f };
    static constexpr size_t linkPort = 9, voicePowerPort = 10; // in controls

    StereoPlugin()
    {
        const auto bundle = juce::File (testPaths::lv2StereoBundle);
        library = dlopen (bundle.getChildFile ("libZA Quelm Stereo.so").getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            return;
        descriptor = reinterpret_cast<const LV2_Descriptor* (*) (uint32_t)> (dlsym (library, "lv2_descriptor")) (0);
        options[0] = { LV2_OPTIONS_INSTANCE,
                       0,
                       Uris::map (&uris, LV2_BUF_SIZE__maxBlockLength),
                       sizeof (block),
                       Uris::map (&uris, LV2_ATOM__Int),
                       &block };
        options[1] = { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr };
        optionsFeature.data = options.data();
        instance = descriptor->instantiate (descriptor, 48000.0, (bundle.getFullPathName() + "/").toRawUTF8(), features.data());
        state = static_cast<const LV2_State_Interface*> (descriptor->extension_data (LV2_STATE__interface));
        for (uint32_t i = 0; i < 4; ++i)
            descriptor->connect_port (instance, i, audio.data() + 512 * i);
        descriptor->connect_port (instance, 4, atomIn.data());
        descriptor->connect_port (instance, 5, atomOut.data());
        descriptor->connect_port (instance, 6, &latency);
        descriptor->connect_port (instance, 7, &freeWheeling);
        descriptor->connect_port (instance, 8, &enabled);
        for (uint32_t i = 0; i < controls.size(); ++i)
            descriptor->connect_port (instance, 9 + i, &controls[i]);
        descriptor->activate (instance);
    }

    ~StereoPlugin()
    {
        if (instance != nullptr)
        {
            descriptor->deactivate (instance);
            descriptor->cleanup (instance);
        }
        if (library != nullptr)
            dlclose (library);
    }

    void run()
    {
        auto* in = reinterpret_cast<LV2_Atom_Sequence*> (atomIn.data());
        in->atom = { sizeof (LV2_Atom_Sequence_Body), Uris::map (&uris, LV2_ATOM__Sequence) };
        in->body = { 0, 0 };
        *reinterpret_cast<LV2_Atom*> (atomOut.data()) = { (uint32_t) (atomOut.size() - sizeof (LV2_Atom)),
                                                          Uris::map (&uris, LV2_ATOM__Chunk) };
        descriptor->run (instance, 512);
    }

    Session save()
    {
        Session s;
        state->save (instance, Session::store, &s, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features.data());
        return s;
    }

    uint32_t key (const char* suffix) { return Uris::map (&uris, (juce::String (descriptor->URI) + suffix).toRawUTF8()); }
    uint32_t markKey() { return Uris::map (&uris, "https://zarnet.audio/plugins/quelm#portsStored"); }

    /** A parameter as the processor's state holds it (-1: none, -2: no state). */
    double inState (const char* id)
    {
        auto session = save();
        const auto xml = stateXml (session);
        if (xml == nullptr)
            return -2.0;
        for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
            if (param->getStringAttribute ("id") == id)
                return param->getDoubleAttribute ("value");
        return -1.0;
    }
    double linkInState() { return inState ("link"); }

    std::unique_ptr<juce::XmlElement> stateXml (Session& session)
    {
        const auto& text = session.values[key (":StateString")].bytes;
        if (text.empty() || text.back() != 0)
            return nullptr;
        juce::MemoryBlock block;
        block.fromBase64Encoding (juce::String::fromUTF8 (reinterpret_cast<const char*> (text.data())));
        return juce::parseXML (juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) block.getSize() - 8));
    }

    /** `session` as an earlier release stored it: its state without the parameters `ids`, its mark `mark`. */
    void makeOlder (Session& session, const std::vector<std::string>& ids, std::int32_t mark)
    {
        auto xml = stateXml (session);
        ASSERT_NE (xml, nullptr);
        for (const auto& id : ids)
            xml->removeChildElement (xml->getChildByAttribute ("id", id.c_str()), true);
        juce::MemoryBlock older;
        juce::MemoryOutputStream out (older, false);
        out.writeInt (0x21324356);
        out.writeInt (0);
        xml->writeTo (out, juce::XmlElement::TextFormat().singleLine());
        out.writeByte (0);
        out.flush();
        static_cast<std::uint32_t*> (older.getData())[1] = (std::uint32_t) older.getSize()
            - 9; // the text's length, as the framework writes it
        const auto olderText = older.toBase64Encoding();
        auto& text = session.values[key (":StateString")].bytes;
        text.assign (olderText.toRawUTF8(), olderText.toRawUTF8() + olderText.getNumBytesAsUTF8() + 1);
        std::memcpy (session.values[markKey()].bytes.data(), &mark, sizeof mark);
    }
};
} // namespace

TEST (Lv2LinkState, ASessionFromBeforeAPortPlaysAsStoredOneSinceAsItsPortsSay)
{
    if (*testPaths::lv2StereoBundle == 0)
        GTEST_SKIP() << "the stereo LV2 plug-in is not built";
    StereoPlugin plugin;
    ASSERT_NE (plugin.instance, nullptr) << dlerror();
    plugin.run();
    EXPECT_EQ (plugin.linkInState(), 1.0);
    EXPECT_EQ (plugin.inState ("voicePower"), 1.0);
    {
        auto session = plugin.save();
        ASSERT_EQ (session.values.count (plugin.markKey()), 1u);
        std::int32_t mark = 0;
        std::memcpy (&mark, session.values[plugin.markKey()].bytes.data(), sizeof mark);
        EXPECT_EQ (mark, 3); // the voice power's port is stored since
    }

    // Sessions as the releases before Link and before the voice power stored them: the state
    // without what came later, its mark, and the host's newer ports at their defaults (on,
    // learnt); the host's Link port, where that release stored it, off.
    struct Older
    {
        const char* release;
        std::vector<std::string> missing;
        std::int32_t mark;
        float linkPort;
    };
    const Older olders[] = { { "before Link", { "link", "voicePower" }, 1, 1.0f },
                             { "before the voice power", { "voicePower" }, 2, 0.0f } };
    for (const Older& older : olders)
    {
        SCOPED_TRACE (older.release);
        plugin.controls[StereoPlugin::linkPort] = 0.0f;       // the host's ports as the session plays: Link off,
        plugin.controls[StereoPlugin::voicePowerPort] = 0.0f; // the power heard
        plugin.run();
        auto session = plugin.save();
        ASSERT_EQ (session.values.count (plugin.markKey()), 1u) << "the ports play what the state says";
        plugin.makeOlder (session, older.missing, older.mark);
        plugin.controls[StereoPlugin::linkPort] = older.linkPort;
        plugin.controls[StereoPlugin::voicePowerPort] = 1.0f;
        plugin.state->restore (plugin.instance, Session::retrieve, &session, 0, plugin.features.data());
        plugin.run();
        EXPECT_EQ (plugin.linkInState(), 0.0);
        EXPECT_EQ (plugin.inState ("voicePower"), 0.0);
    }

    // Stored since: the ports are the host's say.
    plugin.controls[StereoPlugin::voicePowerPort] = 0.0f; // as it plays
    plugin.run();
    for (const float value : { 0.0f, 1.0f })
    {
        auto since = plugin.save();
        plugin.controls[StereoPlugin::linkPort] = value;
        plugin.controls[StereoPlugin::voicePowerPort] = 1.0f - value;
        plugin.state->restore (plugin.instance, Session::retrieve, &since, 0, plugin.features.data());
        plugin.run();
        EXPECT_EQ (plugin.linkInState(), (double) value);
        EXPECT_EQ (plugin.inState ("voicePower"), (double) (1.0f - value));
    }
}

// Found by the LV2 state harness: the framework's client takes a state string's length as it
// stands ("-1." asked for all the memory there is) and reads it as UTF-8 by characters (a stray
// lead byte at its end read past it). A damaged string is no state: what plays stays.
TEST (Lv2LinkState, ADamagedStateStringChangesNothing)
{
    if (*testPaths::lv2StereoBundle == 0)
        GTEST_SKIP() << "the stereo LV2 plug-in is not built";
    StereoPlugin plugin;
    ASSERT_NE (plugin.instance, nullptr) << dlerror();
    plugin.controls[StereoPlugin::linkPort] = 0.0f; // Link off, from the host
    plugin.run();
    ASSERT_EQ (plugin.linkInState(), 0.0);
    auto good = plugin.save();
    const auto& text = good.values[plugin.key (":StateString")].bytes;
    const std::string whole (reinterpret_cast<const char*> (text.data()));
    for (const std::string damaged : { std::string ("-1.") + whole.substr (whole.find ('.') + 1), std::string ("4000000000.AAAA"),
                                       whole.substr (0, whole.size() / 2), whole + "\xc3", std::string ("12") })
    {
        auto session = good;
        session.values[plugin.key (":StateString")].bytes.assign (damaged.begin(), damaged.end());
        session.values[plugin.key (":StateString")].bytes.push_back (0);
        session.values.erase (plugin.markKey());
        plugin.controls[StereoPlugin::linkPort] = 1.0f;
        plugin.state->restore (plugin.instance, Session::retrieve, &session, 0, plugin.features.data());
        plugin.run();
        plugin.controls[StereoPlugin::linkPort] = 0.0f;
        plugin.run();
        EXPECT_EQ (plugin.linkInState(), 0.0) << damaged.substr (0, 24);
    }
}
