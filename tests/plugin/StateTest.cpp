// SPDX-License-Identifier: MIT
// The state block the host keeps in its project: layout, round trips and every kind of bad block.

#include "family/Numbers.h"
#include "family/XmlGuard.h"
#include "tests/TestPaths.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace
{
juce::MemoryBlock saved (LumAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

void putLittleEndian (void* where, std::uint32_t v)
{
    auto* b = static_cast<std::uint8_t*> (where);
    for (int i = 0; i < 4; ++i)
        b[i] = (std::uint8_t) (v >> (8 * i));
}

/** A state block around `text` as it stands, well-formed or not. */
juce::MemoryBlock rawBlock (const juce::String& text)
{
    juce::MemoryBlock block;
    block.append ("VC2!", 4);
    std::uint8_t length[4];
    putLittleEndian (length, (std::uint32_t) text.getNumBytesAsUTF8());
    block.append (length, 4);
    block.append (text.toRawUTF8(), text.getNumBytesAsUTF8() + 1);
    return block;
}

juce::MemoryBlock blockOf (const juce::String& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (xml), block);
    return block;
}

float value (LumAudioProcessor& p, const char* id) { return p.parameters.getRawParameterValue (id)->load(); }

TEST (State, BlockLayout)
{
    LumAudioProcessor p;
    const auto block = saved (p);
    ASSERT_GT (block.getSize(), 9u);
    const auto* bytes = static_cast<const std::uint8_t*> (block.getData());
    EXPECT_EQ (juce::String::fromUTF8 ((const char*) bytes, 4), "VC2!");
    const auto length = juce::ByteOrder::littleEndianInt (bytes + 4);
    EXPECT_EQ (length, block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    const auto text = juce::String::fromUTF8 ((const char*) bytes + 8, (int) length);
    EXPECT_FALSE (text.containsChar ('\n'));
    EXPECT_TRUE (text.contains ("<STATE"));
    EXPECT_FALSE (text.contains ("darkMode"));
    for (const char* id : ID::all)
        EXPECT_TRUE (text.contains (juce::String ("id=\"") + id + "\"")) << id;
}

TEST (State, RoundTripIntoAFreshInstance)
{
    LumAudioProcessor source;
    test::setParam (source, "amount", 73.4f);
    test::setParam (source, "room", 1.25f);
    test::setParam (source, "listen", 1.0f);
    test::setParam (source, "inGain", -6.5f);

    LumAudioProcessor target;
    const auto block = saved (source);
    target.setStateInformation (block.getData(), (int) block.getSize());
    for (const char* id : ID::all)
        EXPECT_EQ (value (target, id), value (source, id)) << id;
    EXPECT_FALSE (target.parameters.state.hasProperty ("darkMode"));
}

TEST (State, SavedThemeWinsOverTheInstanceDefault)
{
    LumAudioProcessor source;
    source.themeState.tree.setProperty ("darkMode", true, nullptr);
    LumAudioProcessor target;
    ASSERT_FALSE (target.ioDark());
    const auto block = saved (source);
    target.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_TRUE (target.ioDark());
    EXPECT_TRUE (LumAudioProcessor().ioDark() == false) << "a fresh instance keeps the preference default";
}

TEST (State, MissingValueGivesTheDefaultAndMissingParamKeepsTheCurrentValue)
{
    LumAudioProcessor p;
    test::setParam (p, "amount", 10.0f);
    test::setParam (p, "room", 2.0f);
    const auto block = blockOf (R"(<STATE><PARAM id="amount"/><PARAM id="start" value="200"/></STATE>)");
    p.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (value (p, "amount"), 50.0f);
    EXPECT_EQ (value (p, "start"), 200.0f);
    EXPECT_FLOAT_EQ (value (p, "room"), 2.0f);
}

// The parameters that came later: a block from before them plays as it was saved (the classic
// engine, channels apart, the power heard), whatever the instance it is restored into held; a
// block that has them plays what it says; a new instance has Link on and the learnt power.
TEST (State, ABlockFromBeforeTheLaterParametersPlaysAsSaved)
{
    LumAudioProcessor fresh;
    EXPECT_EQ (value (fresh, ID::link), 1.0f);
    EXPECT_EQ (value (fresh, ID::voicePower), 1.0f);
    struct Case
    {
        const char* xml;
        float engine, link, voicePower;
    };
    const Case cases[] = {
        { R"(<STATE><PARAM id="amount" value="40"/></STATE>)", 0.0f, 0.0f, 0.0f },                            // before the engine
        { R"(<STATE><PARAM id="engine" value="1"/></STATE>)", 1.0f, 0.0f, 0.0f },                             // before Link
        { R"(<STATE><PARAM id="engine" value="1"/><PARAM id="link" value="1"/></STATE>)", 1.0f, 1.0f, 0.0f }, // before the voice power
        { R"(<STATE><PARAM id="engine" value="1"/><PARAM id="link" value="1"/><PARAM id="voicePower" value="1"/></STATE>)", 1.0f, 1.0f,
          1.0f },
        { R"(<STATE><PARAM id="engine" value="1"/><PARAM id="voicePower" value="0"/></STATE>)", 1.0f, 0.0f, 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.xml);
        LumAudioProcessor p; // a new instance: Link on, learnt
        const auto block = blockOf (c.xml);
        p.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_EQ (value (p, ID::engine), c.engine);
        EXPECT_EQ (value (p, ID::link), c.link);
        EXPECT_EQ (value (p, ID::voicePower), c.voicePower);
        EXPECT_EQ (p.predictionSettings (48000.0).learntVoicePower, c.voicePower > 0.5f);
        // Saved again, it comes back the same.
        LumAudioProcessor again;
        const auto resaved = saved (p);
        again.setStateInformation (resaved.getData(), (int) resaved.getSize());
        EXPECT_EQ (value (again, ID::voicePower), c.voicePower);
        EXPECT_EQ (value (again, ID::link), c.link);
    }
}

// Found by the fuzzer: a value whose exponent runs to more digits than an int holds overflowed
// the framework's number reader. Such a number is read as it means, infinite or zero, and so
// lands at an end of the range; every other value reads as before, and a foreign child keeps its
// text as it is.
TEST (State, NumbersWithLongExponentsReadAsTheyMean)
{
    const struct
    {
        const char* text;
        float room;
    } cases[] = {
        { "8E1222222222222222222222", 3.0f },
        { "-3e99999999999999999", 0.2f },
        { "1.5e-99999999999999999", 0.2f },
        { "15e-0000000000000000000000000000000000001", 1.5f },
        { "0.15e+0000000000000000000000000000000000001", 1.5f },
        { "2.5e0", 2.5f },
        { "1.5", 1.5f },
        { " 1.5 s", 1.5f },
    };
    for (const auto& c : cases)
    {
        LumAudioProcessor p;
        const auto block = blockOf ("<STATE><PARAM id=\"room\" value=\"" + juce::String (c.text)
                                    + "\"/><EXTRA note=\"1e123456789123\"/></STATE>");
        p.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_FLOAT_EQ (value (p, "room"), c.room) << c.text;
        EXPECT_EQ (p.parameters.copyState().getChildWithName ("EXTRA").getProperty ("note").toString(), "1e123456789123") << c.text;
    }
}

// Found by a long fuzz campaign: a long exponent in the value of a child the framework takes for a
// parameter although its tag is not PARAM (its reader overflowed), and a value "nan..." that the
// tree took in and the state then wrote back through the framework's number formatter. What the
// processor then plays and saves: finite audio, the default for a value that is no number, the
// range's end for one past it, and a saved state that reads back the same.
TEST (State, FuzzFindingsPlayAndSaveOnlyNumbersTheStateMeans)
{
    const struct
    {
        const char* file;
        std::map<std::string, float> expected;
    } findings[] = {
        { "overflow-exponent-parim", { { "amount", 100.0f }, { "room", 0.7f }, { "start", 130.0f } } },
        { "nan-value", { { "amount", 50.0f }, { "room", 0.7f }, { "inGain", 0.5f } } },
    };
    for (const auto& f : findings)
    {
        SCOPED_TRACE (f.file);
        juce::MemoryBlock block;
        ASSERT_TRUE (juce::File (testPaths::stateSeeds).getChildFile (f.file).loadFileAsData (block));
        auto p = test::makeProcessor (2, 48000.0);
        p->setStateInformation (block.getData(), (int) block.getSize());
        for (const auto& [id, v] : f.expected)
            EXPECT_FLOAT_EQ (value (*p, id.c_str()), v) << id;

        const auto out = test::run (*p, test::noise (2, 48000, 0.3f));
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < out.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (out.getSample (c, i)));

        const auto first = saved (*p);
        const auto text = juce::String::fromUTF8 (static_cast<const char*> (first.getData()) + 8, (int) first.getSize() - 9);
        const auto tree = juce::ValueTree::fromXml (text);
        for (const char* id : ID::all)
        {
            const auto v = tree.getChildWithProperty ("id", id).getProperty ("value").toString();
            EXPECT_TRUE (family::readNumber (v.toStdString()).has_value()) << id << " saved as '" << v << "'";
        }
        auto again = test::makeProcessor (2, 48000.0);
        again->setStateInformation (first.getData(), (int) first.getSize());
        for (const char* id : ID::all)
            EXPECT_EQ (value (*again, id), value (*p, id)) << id;
        EXPECT_EQ (saved (*again), first) << "the saved state reads back the same";
    }
}

TEST (State, BadBlocksChangeNothing)
{
    const auto good = blockOf (juce::CharPointer_UTF8 ("<state><PARAM id=\"amount\" value=\"12\"/><EXTRA keep=\"caf\xc3\xa9\"/></state>"));
    const auto other = blockOf (R"(<PRESET><PARAM id="amount" value="12"/></PRESET>)");
    juce::MemoryBlock badMagic (good);
    static_cast<char*> (badMagic.getData())[0] = 'X';
    juce::MemoryBlock negative (good);
    putLittleEndian (static_cast<char*> (negative.getData()) + 4, (std::uint32_t) -5);
    const auto notXml = rawBlock ("this is no xml <<<");

    // Found by the fuzzer: text that is not UTF-8 made the framework's XML reader read past the
    // block (a stray lead byte; a lead byte followed by another lead byte).
    // Found by the fuzzer too: malformed documents on which the framework's XML reader never returns.
    juce::MemoryBlock notUtf8, badContinuation, hang, hangMinimal;
    ASSERT_TRUE (juce::File (testPaths::stateSeeds).getChildFile ("hang.bin").loadFileAsData (hang));
    ASSERT_TRUE (juce::File (testPaths::stateSeeds).getChildFile ("hang-minimal.bin").loadFileAsData (hangMinimal));
    ASSERT_TRUE (juce::File (testPaths::stateSeeds).getChildFile ("invalid-utf8.bin").loadFileAsData (notUtf8));
    ASSERT_TRUE (juce::File (testPaths::stateSeeds).getChildFile ("bad-continuation.bin").loadFileAsData (badContinuation));

    struct Case
    {
        const char* name;
        juce::MemoryBlock block;
    };
    const Case cases[] = {
        { "not UTF-8", notUtf8 },
        { "broken UTF-8 sequence", badContinuation },
        { "malformed XML the reader loops on", hang },
        { "the same, minimised", hangMinimal },
        { "unbalanced tags", rawBlock ("<STATE><PARAM id=\"amount\" value=\"12\"></STATE>") },
        // Found by the fuzzer: a reference that runs past its text, on which the framework's
        // XML reader never returns; and the same in a quoted value.
        { "a reference into a CDATA section",
          rawBlock ("<STATE>&<![CDATA[;<?"
                    "?>]]></STATE>") },
        { "a reference out of a value", rawBlock ("<STATE><PARAM id=\"amount\" value=\"&\"/>;</STATE>") },
        // An attribute the framework's value tree decodes as a block, of a length it takes as it
        // stands: "-1." asked for all the memory there is.
        { "a base64 attribute that is no block", rawBlock ("<STATE><PARAM id=\"amount\" value=\"12\" base64:x=\"-1.AAAA\"/></STATE>") },
        { "a base64 attribute longer than it holds", rawBlock ("<STATE><PARAM id=\"amount\" value=\"12\" base64:x=\"900.AA\"/></STATE>") },

        { "other root tag", other },
        { "wrong magic", badMagic },
        { "negative length", negative },
        { "not XML", notXml },
        { "too short", juce::MemoryBlock (good.getData(), 8) },
        { "empty", juce::MemoryBlock() },
    };
    for (const auto& c : cases)
    {
        LumAudioProcessor p;
        test::setParam (p, "amount", 80.0f);
        p.setStateInformation (c.block.getData(), (int) c.block.getSize());
        EXPECT_EQ (value (p, "amount"), 80.0f) << c.name;
    }

    // References as XML has them still read.
    {
        LumAudioProcessor withReferences;
        const auto block = rawBlock ("<STATE><PARAM id=\"amount\" value=\"1&#50;\" note=\"&amp;&lt;&#x41;\"/>&quot;</STATE>");
        withReferences.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_EQ (value (withReferences, "amount"), 12.0f);
    }

    // The root tag is compared ignoring case, and foreign children are carried along.
    LumAudioProcessor p;
    p.setStateInformation (good.getData(), (int) good.getSize());
    EXPECT_EQ (value (p, "amount"), 12.0f);
    EXPECT_TRUE (p.parameters.copyState().getChildWithName ("EXTRA").isValid());
}

// Found by the LV2 state harness: a child naming two parameters (an attribute given twice, which
// the framework's reader keeps both of) made the saved state hold one parameter twice and another
// not at all. The first of each counts, as the reader reports it; the state saved reads back the same.
TEST (State, AnAttributeGivenTwiceCountsOnce)
{
    const auto block = blockOf (R"(<STATE><PARAM id="amount" id="start" value="12" value="90"/><PARAM id="start" value="60"/></STATE>)");
    auto p = test::makeProcessor (2, 48000.0);
    p->setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (value (*p, "amount"), 12.0f);
    EXPECT_EQ (value (*p, "start"), 60.0f);
    const auto first = saved (*p);
    const auto tree = juce::ValueTree::fromXml (
        juce::String::fromUTF8 (static_cast<const char*> (first.getData()) + 8, (int) first.getSize() - 9));
    for (const char* id : ID::all)
    {
        int children = 0;
        for (const auto& child : tree)
            children += child.getProperty ("id").toString() == id ? 1 : 0;
        EXPECT_EQ (children, 1) << id;
    }
    auto again = test::makeProcessor (2, 48000.0);
    again->setStateInformation (first.getData(), (int) first.getSize());
    EXPECT_EQ (saved (*again), first);
}

TEST (State, IoHostOperations)
{
    LumAudioProcessor p;
    family::IoHost& host = p;
    EXPECT_STREQ (host.ioOutputId(), "trim");
    EXPECT_TRUE (host.ioHasMatch());
    EXPECT_EQ (&host.ioState(), &p.parameters);
    EXPECT_EQ (&host.ioStage(), &p.stage);
    EXPECT_NE (host.ioState().getParameter (host.ioOutputId()), nullptr);
}
} // namespace
