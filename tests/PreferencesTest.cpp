// SPDX-License-Identifier: MIT
// The shared preferences file and the legacy file, as real files in the test's private HOME.

#include "TestSupport.h"
#include "family/Preferences.h"

#include <gtest/gtest.h>

namespace
{
// Runs the family preference functions and whole processors against real settings files and checks
// what they read and write. A test writes the shared file, the legacy file or neither through
// write() and values(), then asks the family functions or a newly made LumAudioProcessor for the
// result. SetUp() deletes both directories and clears the cached help answer, so no test sees
// another's files. A test that replaces the help clock keeps the old one in previousClock, and
// TearDown() puts it back.
class Preferences : public ::testing::Test
{
protected:
    void SetUp() override
    {
        config = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
        // A failed ASSERT leaves SetUp() at once, so the recursive deletes below are not reached
        // with a path outside the private HOME that TestMain.cpp creates.
        ASSERT_TRUE (config.getFullPathName().startsWith (juce::File ("~").getFullPathName()));
        ASSERT_TRUE (config.getFullPathName().contains ("quelm-home")) << "tests must never touch a real HOME";
        shared().getParentDirectory().deleteRecursively();
        legacy().getParentDirectory().deleteRecursively();
        // helpOn() may still hold an answer read less than 500 ms ago by the test before.
        family::resetHelpCache();
    }

    void TearDown() override
    {
        // Empty unless the test installed a clock. That clock refers to a local variable of the
        // test body, which is gone by now, so it must not be called again.
        if (previousClock)
            family::setHelpClock (previousClock);
        family::resetHelpCache();
    }

    juce::File shared() const { return config.getChildFile ("Zarnet Works/Plugins.settings"); }
    juce::File legacy() const { return config.getChildFile ("Tolva/Tolva.settings"); }

    // Returns void because ASSERT needs it; a failure here ends only this helper, and the calling
    // test runs on.
    static void write (const juce::File& f, const juce::String& text)
    {
        f.getParentDirectory().createDirectory();
        ASSERT_TRUE (f.replaceWithText (text));
    }

    // Names and values go into the XML unescaped, so they must not hold quotes, ampersands or
    // angle brackets.
    static juce::String values (std::initializer_list<std::pair<const char*, const char*>> keys)
    {
        juce::String xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n";
        for (const auto& [k, v] : keys)
            xml << "  <VALUE name=\"" << k << "\" val=\"" << v << "\"/>\n";
        return xml + "</PROPERTIES>\n";
    }

    juce::File config;
    std::function<std::uint32_t()> previousClock;
};

TEST_F (Preferences, NoFilesGiveTheDefaultsAndCreateNothing)
{
    EXPECT_FALSE (family::darkModeDefault());
    EXPECT_TRUE (family::helpOn());
    EXPECT_FALSE (family::truePeakPreferred());
    EXPECT_EQ (family::openPreferences (family::helpSettingsOptions())->getDoubleValue ("scale", 1.0), 1.0);
    LumAudioProcessor p;
    EXPECT_FALSE (p.ioDark());
    // Checked after all the reads and with a processor alive, so a file created by any of them
    // would show.
    EXPECT_FALSE (shared().exists());
    EXPECT_FALSE (legacy().exists());
}

TEST_F (Preferences, DarkModeDefaultFromSharedThenLegacy)
{
    struct Case
    {
        // Null means that the file is not written for this case, which differs from a file holding
        // "0".
        const char* shared;
        const char* legacy;
        bool dark;
    };
    const Case cases[] = {
        { nullptr, "1", true },  // legacy only
        { "0", "1", false },     // the shared file overrides
        { "1", nullptr, true },
        { "true", nullptr, false }, // not an integer: false
    };
    for (const auto& c : cases)
    {
        // Clears the files of the case before; otherwise the legacy "1" of the second case would
        // still be there in the third and fourth.
        SetUp();
        if (c.shared != nullptr)
            write (shared(), values ({ { "darkMode", c.shared } }));
        if (c.legacy != nullptr)
            write (legacy(), values ({ { "darkMode", c.legacy } }));
        EXPECT_EQ (family::darkModeDefault(), c.dark) << (c.shared ? c.shared : "-") << " / " << (c.legacy ? c.legacy : "-");
        EXPECT_EQ (LumAudioProcessor().ioDark(), c.dark);
    }
}

TEST_F (Preferences, KeysAreCaseSensitiveAndOnlyIntegersCount)
{
    // A key in the wrong case counts as absent, so dark mode keeps its default. A present value
    // that is no integer reads as false instead: help is on by default, yet "true" turns it off.
    write (shared(), values ({ { "DarkMode", "1" }, { "help", "true" }, { "truePeak", "1" } }));
    EXPECT_FALSE (family::darkModeDefault());
    EXPECT_FALSE (family::helpOn());
    EXPECT_TRUE (family::truePeakPreferred());
}

TEST_F (Preferences, BrokenFileReadsEmptyAndIsReplacedAtTheNextWrite)
{
    // The text breaks off inside a tag, so even the complete help="0" before the break is not
    // used.
    write (shared(), "<PROPERTIES><VALUE name=\"help\" val=\"0\"");
    EXPECT_TRUE (family::helpOn());
    EXPECT_FALSE (family::truePeakPreferred());

    family::writePreference (family::meterSettingsOptions(), "truePeak", true);
    // Parsed straight from disk, so that the stored form, "1" for true, is checked apart from the
    // code that reads it back.
    const auto xml = juce::parseXML (shared());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PROPERTIES");
    auto* value = xml->getChildByAttribute ("name", "truePeak");
    ASSERT_NE (value, nullptr);
    EXPECT_EQ (value->getStringAttribute ("val"), "1");
    EXPECT_TRUE (family::truePeakPreferred());
}

TEST_F (Preferences, HelpIsReadAtMostEvery500Ms)
{
    // The clock reads this variable by reference, so adding to it moves time on without waiting.
    // The reads come at 1000, 1400 (cached) and 1600 (read again).
    std::uint32_t now = 1000;
    previousClock = family::setHelpClock ([&now] { return now; });

    write (shared(), values ({ { "help", "0" } }));
    EXPECT_FALSE (family::helpOn());
    write (shared(), values ({ { "help", "1" } }));
    now += 400;
    EXPECT_FALSE (family::helpOn()) << "read again within 500 ms";
    now += 200; // 600 ms after the first read
    EXPECT_TRUE (family::helpOn());

    // The counter wraps: the difference is taken in 32 bits.
    now = 0xFFFFFF00u;
    family::resetHelpCache();
    EXPECT_TRUE (family::helpOn());
    write (shared(), values ({ { "help", "0" } }));
    // The counter goes from 0xFFFFFF00 to 0x100; their unsigned 32-bit difference is 0x200, or
    // 512, which is past the 500 ms limit.
    now += 0x200; // wrapped, 512 ms later
    EXPECT_FALSE (family::helpOn());
}

TEST_F (Preferences, ThemeSwitchWritesStateTreeAndSharedFileButNeverTheLegacyFile)
{
    LumAudioProcessor first;
    ASSERT_FALSE (first.ioDark());
    first.themeState.toggle();
    EXPECT_TRUE (first.ioDark());
    EXPECT_TRUE ((bool) first.parameters.state.getProperty ("darkMode"));
    // No legacy file exists, so this answer can only come from the shared one.
    EXPECT_TRUE (family::darkModeDefault());
    EXPECT_FALSE (legacy().exists());

    LumAudioProcessor later; // created after the switch: starts dark
    EXPECT_TRUE (later.ioDark());
    // Its dark start comes from the shared default; the state tree gets the property only by a
    // switch of its own.
    EXPECT_FALSE (later.parameters.state.hasProperty ("darkMode"));

    first.themeState.toggle(); // twice: back to light, the property stays
    EXPECT_FALSE (first.ioDark());
    EXPECT_TRUE (first.parameters.state.hasProperty ("darkMode"));
    EXPECT_TRUE (later.ioDark()) << "an existing instance does not follow another's switch";
    EXPECT_FALSE (legacy().exists());
}

TEST_F (Preferences, TruePeakPreferenceReachesTheStageAtPrepare)
{
    write (shared(), values ({ { "truePeak", "1" } }));
    // makeProcessor() prepares the processor, so the preference has to be on disk before this
    // call.
    auto p = test::makeProcessor (2);
    EXPECT_TRUE (p->stage.truePeakOn.load());
    write (shared(), values ({ { "truePeak", "0" } }));
    p->prepareToPlay (48000.0, 512);
    EXPECT_FALSE (p->stage.truePeakOn.load());
}
} // namespace
