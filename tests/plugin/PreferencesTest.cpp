// SPDX-License-Identifier: MIT
// The shared preferences file and the legacy file, as real files in the test's private HOME.

#include "family/Preferences.h"
#include "tests/TestPaths.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>

namespace
{
// Gives each test a clean start: both settings folders are gone and no help answer is cached.
// Tests then put files down with write() and ask the family functions, or a new processor, what
// they read.
class Preferences : public ::testing::Test
{
protected:
    void SetUp() override
    {
        config = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
        // Both checks come before the deletions below. A fatal failure here returns from SetUp, so
        // nothing is deleted when the settings folder lies outside the home folder or its path
        // lacks the test marker.
        ASSERT_TRUE (config.getFullPathName().startsWith (juce::File ("~").getFullPathName()));
        ASSERT_TRUE (config.getFullPathName().contains ("quelm-home")) << "tests must never touch a real HOME";
        // The whole folder goes, not just the file, so write() and the tests that store raw bytes
        // create it again first.
        shared().getParentDirectory().deleteRecursively();
        legacy().getParentDirectory().deleteRecursively();
        // helpOn() keeps its answer for a while, so without this a test could be given the value
        // read by the one before it.
        family::resetHelpCache();
    }

    void TearDown() override
    {
        // Set by the test that installs its own clock. That clock refers to a local variable of
        // the test body, which is gone by now, so it must be replaced before anything asks for the
        // time again.
        if (previousClock)
            family::setHelpClock (previousClock);
        family::resetHelpCache();
    }

    juce::File shared() const { return config.getChildFile ("Zarnet Works/Plugins.settings"); }
    juce::File legacy() const { return config.getChildFile ("Tolva/Tolva.settings"); }

    // Replaces the whole file, so keys from an earlier call do not survive. It leaves the help
    // cache alone, which the 500 ms test relies on. A failed assertion returns from this helper,
    // not from the calling test.
    static void write (const juce::File& f, const juce::String& text)
    {
        f.getParentDirectory().createDirectory();
        ASSERT_TRUE (f.replaceWithText (text));
    }

    // Builds the XML form of a settings file; { "help", "0" } becomes a VALUE element with name
    // "help" and val "0". Nothing is escaped, so keys and values must not contain quotes,
    // ampersands or angle brackets.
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
    EXPECT_EQ (family::windowScale(), 1.0);
    // Constructing a processor reads the dark mode default too, so the file checks below also
    // cover its constructor.
    LumAudioProcessor p;
    EXPECT_FALSE (p.ioDark());
    EXPECT_FALSE (shared().exists());
    EXPECT_FALSE (legacy().exists());
}

TEST_F (Preferences, DarkModeDefaultFromSharedThenLegacy)
{
    struct Case
    {
        // A null pointer here or in legacy means that file is not written at all, which differs
        // from a file holding an empty value.
        const char* shared;
        const char* legacy;
        bool dark;
    };
    const Case cases[] = {
        { nullptr, "1", true }, // legacy only
        { "0", "1", false },    // the shared file overrides
        { "1", nullptr, true },
        { "true", nullptr, false }, // not an integer: false
    };
    for (const auto& c : cases)
    {
        // The framework runs SetUp once per test, not per row. Calling it again removes the files
        // of the previous row; otherwise the legacy "1" of the second row would still be there in
        // the third.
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
    // "DarkMode" does not match "darkMode", so that default stays false. "help" does match, and
    // its text "true" reads as false although a missing key gives true: an unreadable value is not
    // treated as an absent one.
    write (shared(), values ({ { "DarkMode", "1" }, { "help", "true" }, { "truePeak", "1" } }));
    EXPECT_FALSE (family::darkModeDefault());
    EXPECT_FALSE (family::helpOn());
    EXPECT_TRUE (family::truePeakPreferred());
}

TEST_F (Preferences, BrokenFileReadsEmptyAndIsReplacedAtTheNextWrite)
{
    // The text stops inside the VALUE tag. Its help value of "0" is not salvaged, which shows
    // because helpOn() still gives the default of true.
    write (shared(), "<PROPERTIES><VALUE name=\"help\" val=\"0\"");
    EXPECT_TRUE (family::helpOn());
    EXPECT_FALSE (family::truePeakPreferred());

    family::writePreference (family::meterSettingsOptions(), "truePeak", true);
    // Parsed with the framework directly, so the check of what is on disk does not depend on the
    // reader under test.
    const auto xml = juce::parseXML (shared());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PROPERTIES");
    auto* value = xml->getChildByAttribute ("name", "truePeak");
    ASSERT_NE (value, nullptr);
    EXPECT_EQ (value->getStringAttribute ("val"), "1");
    EXPECT_TRUE (family::truePeakPreferred());
}

/** The framework's uncompressed binary format: magic, count, then NUL-terminated key and value. */
juce::MemoryBlock binaryFile (std::initializer_list<std::pair<juce::String, juce::String>> keys, int count = -1)
{
    juce::MemoryOutputStream out;
    out.writeInt (juce::ByteOrder::makeInt ('P', 'R', 'O', 'P'));
    // Left out, the count is the number of pairs. A caller can pass another one to make the header
    // disagree with the body, such as 2 with a single pair.
    out.writeInt (count >= 0 ? count : (int) keys.size());
    for (const auto& [k, v] : keys)
    {
        out.writeString (k);
        out.writeString (v);
    }
    return out.getMemoryBlock();
}

/** The same, from raw bytes: keys and values that need not be UTF-8. */
juce::MemoryBlock rawBinaryFile (std::initializer_list<std::pair<std::string, std::string>> keys)
{
    juce::MemoryOutputStream out;
    out.writeInt (juce::ByteOrder::makeInt ('P', 'R', 'O', 'P'));
    out.writeInt ((int) keys.size());
    for (const auto& [k, v] : keys)
    {
        // The extra byte is the terminating NUL that ends each string in this format. Going
        // through std::string keeps the bytes as given, where a framework string would treat them
        // as text.
        out.write (k.c_str(), k.size() + 1);
        out.write (v.c_str(), v.size() + 1);
    }
    return out.getMemoryBlock();
}

// Results stay within 0.7 to 2.5: "9" comes down to 2.5 and "2e-1", which is 0.2, goes up to 0.7.
// Text with no number gives 0.7 as well, not the 1.0 that a missing file gives.
TEST_F (Preferences, TheWindowScaleReadsAnyTextAsASizeTheWindowCanTake)
{
    const struct
    {
        const char* stored;
        double scale;
    } cases[] = {
        { "1.5", 1.5 },
        { " +2", 2.0 },
        { "1.25 wide", 1.25 },
        { "9", 2.5 },
        { "-1", 0.7 },
        { "", 0.7 },
        { "wide", 0.7 },
        { "nan", 0.7 },
        { "inf", 0.7 },
        { "1e999", 2.5 },
        { "2e-1", 0.7 },
        // a run of digits past what an int holds, in the exponent and in the number
        { "0e0000000000000000000000000000007790910696002158591.252", 0.7 },
        { "1e-0000000000000000000000000000007790910696002158591", 0.7 },
        { "000000000000000000000000000000000000000000000001.75", 1.75 },
    };
    for (const auto& c : cases)
    {
        family::writePreference (family::helpSettingsOptions(), "scale", juce::String (c.stored));
        EXPECT_EQ (family::windowScale(), c.scale) << '"' << c.stored << '"';
    }
}

TEST_F (Preferences, CleanBinaryFilesAreReadAndAWriteKeepsEveryKnownKey)
{
    const auto keys = { std::pair<juce::String, juce::String> { "darkMode", "1" }, { "help", "0" }, { "scale", "1.5" } };
    juce::MemoryOutputStream compressed;
    compressed.writeInt (juce::ByteOrder::makeInt ('C', 'P', 'R', 'P'));
    {
        // The inner block matters: the compressor writes its remaining output when it is
        // destroyed, which must happen before the memory block is taken from the stream below.
        juce::GZIPCompressorOutputStream zipped (compressed, 9);
        const auto body = binaryFile (keys);
        // Skips the four bytes of the uncompressed magic, since the compressed form has its own in
        // front. The count and the pairs are what gets compressed.
        zipped.write (static_cast<const char*> (body.getData()) + 4, body.getSize() - 4);
    }
    for (const auto& file : { binaryFile (keys), compressed.getMemoryBlock() })
    {
        shared().getParentDirectory().createDirectory();
        ASSERT_TRUE (shared().replaceWithData (file.getData(), file.getSize()));
        // The file has just been replaced behind the reader's back, and the second round may come
        // within the time a help answer is kept.
        family::resetHelpCache();
        EXPECT_TRUE (family::darkModeDefault());
        EXPECT_FALSE (family::helpOn());

        family::writePreference (family::meterSettingsOptions(), "truePeak", true);
        // Written through the meter options and opened through the help options: both lead to the
        // same file, so the new key must appear beside the three old ones.
        auto after = family::openPreferences (family::helpSettingsOptions());
        EXPECT_TRUE (after->getBoolValue ("truePeak"));
        EXPECT_TRUE (after->getBoolValue ("darkMode"));
        EXPECT_EQ (after->getValue ("help"), "0");
        EXPECT_EQ (after->getDoubleValue ("scale"), 1.5);
    }
}

// Found by a long fuzz campaign: a damaged binary file whose overlong UTF-8 made the reader's own
// check read past a string's buffer. It reads as empty, reading leaves it as it is on disk, and the
// next write replaces it with a file that keeps what was written.
TEST_F (Preferences, TheDamagedBinaryFileReadsAsDefaultsAndIsKeptUntilAWrite)
{
    juce::MemoryBlock finding;
    ASSERT_TRUE (juce::File (testPaths::preferenceFindings).getChildFile ("heap-overflow-binary-entry").loadFileAsData (finding));
    shared().getParentDirectory().createDirectory();
    ASSERT_TRUE (shared().replaceWithData (finding.getData(), finding.getSize()));
    family::resetHelpCache();
    EXPECT_FALSE (family::darkModeDefault());
    EXPECT_TRUE (family::helpOn());
    EXPECT_FALSE (family::truePeakPreferred());
    EXPECT_EQ (family::windowScale(), 1.0);
    juce::MemoryBlock after;
    // Compares the bytes on disk after four reads, so a reader that repaired or rewrote the file
    // would be caught.
    ASSERT_TRUE (shared().loadFileAsData (after));
    EXPECT_EQ (after, finding) << "reading never writes";

    family::writePreference (family::meterSettingsOptions(), "truePeak", true);
    EXPECT_TRUE (family::truePeakPreferred());
    EXPECT_NE (juce::parseXML (shared()), nullptr);

    // Text in its proper forms, two, three and four bytes long, still reads.
    const auto proper = rawBinaryFile ({ { "darkMode", "1" }, { "note", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9D\x84\x9E" } });
    ASSERT_TRUE (shared().replaceWithData (proper.getData(), proper.getSize()));
    // No cache reset is needed here: unlike the help answer, dark mode is expected to follow the
    // new file at once.
    EXPECT_TRUE (family::darkModeDefault());
}

// Nearly all these files hold a well-formed darkMode of "1" beside the damage. Reading false
// therefore shows that the whole file was dropped, not just the bad entry.
TEST_F (Preferences, FilesThatDoNotReadCleanlyReadEmptyAndAreReplaced)
{
    auto withTail = binaryFile ({ { "darkMode", "1" } });
    withTail.append ("x", 1);
    // The count is 2 so that the four bytes appended next are read as a second pair, key "x" and a
    // lone lead byte as value, and not as bytes after the last pair.
    auto notUtf8 = binaryFile ({ { "darkMode", "1" } }, 2);
    notUtf8.append ("x\0\xC3\0", 4); // a lead byte with no continuation
    const auto text = [] (const char* t) { return juce::MemoryBlock (t, std::strlen (t)); };
    const struct
    {
        const char* name;
        juce::MemoryBlock file;
    } cases[] = {
        { "binary, fewer pairs than counted", binaryFile ({ { "darkMode", "1" } }, 2) },
        { "binary, bytes after the last pair", withTail },
        { "binary, negative count", binaryFile ({}, -5) },
        { "binary, control character in a key", binaryFile ({ { "darkMode", "1" }, { "a\x06", "1" } }) },
        { "binary, malformed markup in a value", binaryFile ({ { "darkMode", "1" }, { "x", "<a><b></a>" } }) },
        { "binary, invalid UTF-8", notUtf8 },
        { "binary, an overlong NUL in a value", rawBinaryFile ({ { "darkMode", "1" }, { "x", " \xE0\x80\x80<a/>" } }) },
        { "binary, a surrogate in a key", rawBinaryFile ({ { "darkMode", "1" }, { "\xED\xA0\x80", "1" } }) },
        { "XML, escaped markup in a value",
          text ("<PROPERTIES><VALUE name=\"darkMode\" val=\"1\"/><VALUE name=\"x\" val=\"&lt;A b=&quot;\"/></PROPERTIES>") },
        { "XML, control character reference in a key",
          text ("<PROPERTIES><VALUE name=\"darkMode\" val=\"1\"/><VALUE name=\"&#6;\" val=\"1\"/></PROPERTIES>") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        shared().getParentDirectory().createDirectory();
        ASSERT_TRUE (shared().replaceWithData (c.file.getData(), c.file.getSize()));
        EXPECT_FALSE (family::darkModeDefault()) << "a file that does not read cleanly reads as empty";

        family::writePreference (family::meterSettingsOptions(), "truePeak", true);
        EXPECT_TRUE (family::truePeakPreferred());
        // The write starts from an empty set, so the entries dropped on reading must not come back
        // with it.
        EXPECT_FALSE (family::darkModeDefault());
        EXPECT_NE (juce::parseXML (shared()), nullptr);
    }
}

TEST_F (Preferences, FuzzerFindingsReadSafelyAndAWriteReadsBack)
{
    const auto findings = juce::File (testPaths::preferenceFindings).findChildFiles (juce::File::findFiles, false);
    // Guards against a wrong or empty folder, where the loop would run no checks and the test
    // would still pass.
    ASSERT_GE (findings.size(), 30);
    for (const auto& finding : findings)
    {
        SCOPED_TRACE (finding.getFileName().toStdString());
        juce::MemoryBlock data;
        ASSERT_TRUE (finding.loadFileAsData (data));
        shared().getParentDirectory().createDirectory();
        legacy().getParentDirectory().createDirectory();
        ASSERT_TRUE (shared().replaceWithData (data.getData(), data.getSize()));
        // The legacy file gets the first half of the same bytes, so a cut-off variant is on disk
        // as well.
        ASSERT_TRUE (legacy().replaceWithData (data.getData(), data.getSize() / 2));
        family::resetHelpCache();

        // One of them once made the framework's XML reader spin for ever: run on a worker and give up
        // after a generous limit rather than hang the suite.
        auto done = std::async (std::launch::async,
                                []
                                {
                                    (void) family::helpOn();
                                    (void) family::darkModeDefault();
                                    family::writePreference (family::meterSettingsOptions(), "truePeak", true);
                                    return family::truePeakPreferred();
                                });
        if (done.wait_for (std::chrono::seconds (20)) != std::future_status::ready)
        {
            ADD_FAILURE() << "still running after 20 s";
            // std::_Exit does not promise to flush open streams, so the failure message could be
            // lost without this.
            std::fflush (nullptr);
            // Returning is no way out either: the future from std::async waits for its worker when
            // destroyed, so the test would hang there.
            std::_Exit (1); // the worker cannot be stopped
        }
        EXPECT_TRUE (done.get()) << "the value just written reads back";
        EXPECT_NE (juce::parseXML (shared()), nullptr);
    }
}

TEST_F (Preferences, HelpIsReadAtMostEvery500Ms)
{
    std::uint32_t now = 1000;
    // The lambda refers to now, so changing the variable moves the clock. The old clock is kept
    // for TearDown to put back.
    previousClock = family::setHelpClock ([&now] { return now; });

    write (shared(), values ({ { "help", "0" } }));
    EXPECT_FALSE (family::helpOn());
    write (shared(), values ({ { "help", "1" } }));
    now += 400;
    // The clock stands at 1400, 400 ms after the read at 1000, so the old answer is still given
    // although the file already says "1".
    EXPECT_FALSE (family::helpOn()) << "read again within 500 ms";
    now += 200; // 600 ms after the first read
    EXPECT_TRUE (family::helpOn());

    // The counter wraps: the difference is taken in 32 bits.
    now = 0xFFFFFF00u;
    // Drops the answer stamped with the earlier time, so the next read is stamped just below the
    // wrap.
    family::resetHelpCache();
    EXPECT_TRUE (family::helpOn());
    write (shared(), values ({ { "help", "0" } }));
    // 0xFFFFFF00 plus 0x200 wraps to 0x100. Subtracting the old time in unsigned 32 bits gives
    // 0x200 again, which is past the 500 ms limit; in a wider or signed type the difference would
    // be negative and the old answer would stay.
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
    EXPECT_TRUE (family::darkModeDefault());
    EXPECT_FALSE (legacy().exists());

    LumAudioProcessor later; // created after the switch: starts dark
    EXPECT_TRUE (later.ioDark());
    // Starting dark comes from the shared default alone. The property enters an instance's state
    // when its own switch is used, as it did for the first one.
    EXPECT_FALSE (later.parameters.state.hasProperty ("darkMode"));

    first.themeState.toggle(); // twice: back to light, the property stays
    EXPECT_FALSE (first.ioDark());
    EXPECT_TRUE (first.parameters.state.hasProperty ("darkMode"));
    // The second toggle has changed the first instance, but later took its default at construction
    // and keeps it.
    EXPECT_TRUE (later.ioDark()) << "an existing instance does not follow another's switch";
    EXPECT_FALSE (legacy().exists());
}

TEST_F (Preferences, TruePeakPreferenceReachesTheStageAtPrepare)
{
    write (shared(), values ({ { "truePeak", "1" } }));
    auto p = test::makeProcessor (2);
    EXPECT_TRUE (p->stage.truePeakOn.load());
    write (shared(), values ({ { "truePeak", "0" } }));
    // Changing the file does not touch a running stage by itself; the new value is expected after
    // this call.
    p->prepareToPlay (48000.0, 512);
    EXPECT_FALSE (p->stage.truePeakOn.load());
}
} // namespace
