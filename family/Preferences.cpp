// SPDX-License-Identifier: MIT
#include "Preferences.h"
#include "XmlGuard.h"

namespace family
{
juce::PropertiesFile::Options preferencesOptions (const juce::String& folderName, const juce::String& applicationName)
{
    juce::PropertiesFile::Options o;
    o.applicationName = applicationName;
    o.filenameSuffix = ".settings";
    o.folderName = folderName;
    o.osxLibrarySubFolder = "Application Support";
    o.commonToAllUsers = false;
    o.ignoreCaseOfKeyNames = false;
    o.doNotSave = false;
    o.millisecondsBeforeSaving = 3000;
    o.storageFormat = juce::PropertiesFile::storeAsXML;
    o.processLock = nullptr;
    return o;
}

juce::File preferencesFile (const juce::PropertiesFile::Options& options)
{
#if JUCE_LINUX || JUCE_BSD
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile (options.folderName)
        .getChildFile (options.applicationName + options.filenameSuffix);
#else
    return options.getDefaultFile();
#endif
}

namespace
{
/** A file the framework can read without harm: absent, in its binary formats, or safe XML. */
bool isReadable (const juce::File& file)
{
    if (! file.existsAsFile())
        return true;
    juce::MemoryBlock data;
    if (! file.loadFileAsData (data))
        return false;
    if (data.getSize() >= 4)
    {
        const auto magic = (int) juce::ByteOrder::littleEndianInt (data.getData());
        if (magic == juce::ByteOrder::makeInt ('P', 'R', 'O', 'P') || magic == juce::ByteOrder::makeInt ('C', 'P', 'R', 'P'))
            return true;
    }
    return isSafeXmlText (data.getData(), (int) data.getSize());
}
} // namespace

std::unique_ptr<juce::PropertiesFile> openPreferences (const juce::PropertiesFile::Options& options)
{
    const auto file = preferencesFile (options);
    // A file the framework's reader could choke on reads as empty; it is never written through
    // this object (no file), and writePreference replaces it.
    return std::make_unique<juce::PropertiesFile> (isReadable (file) ? file : juce::File(), options);
}

void writePreference (const juce::PropertiesFile::Options& options, const juce::String& key, const juce::var& value)
{
    const auto path = preferencesFile (options);
    if (! isReadable (path))
        path.deleteFile(); // unreadable: replaced by a well-formed file below
    auto file = openPreferences (options);
    file->setValue (key, value);
    file->saveIfNeeded();
}

juce::PropertiesFile::Options helpSettingsOptions() { return preferencesOptions (sharedFolder, sharedApplication); }
juce::PropertiesFile::Options meterSettingsOptions() { return preferencesOptions (sharedFolder, sharedApplication); }

bool truePeakPreferred() { return openPreferences (meterSettingsOptions())->getBoolValue ("truePeak", false); }

namespace
{
struct HelpCache
{
    bool cached = true;
    std::uint32_t lastRead = 0; // 0: never read
    std::function<std::uint32_t()> clock = [] { return juce::Time::getMillisecondCounter(); };
};

HelpCache& helpCache()
{
    static HelpCache cache;
    return cache;
}
} // namespace

bool helpOn()
{
    auto& c = helpCache();
    const auto now = c.clock();
    if (c.lastRead != 0 && (std::uint32_t) (now - c.lastRead) <= 500u)
        return c.cached;
    c.cached = openPreferences (helpSettingsOptions())->getBoolValue ("help", true);
    c.lastRead = now;
    return c.cached;
}

std::function<std::uint32_t()> setHelpClock (std::function<std::uint32_t()> clock)
{
    auto previous = std::move (helpCache().clock);
    helpCache().clock = std::move (clock);
    return previous;
}

void resetHelpCache()
{
    helpCache().cached = true;
    helpCache().lastRead = 0;
}

bool darkModeDefault()
{
    const auto shared = openPreferences (preferencesOptions (sharedFolder, sharedApplication));
    const auto legacy = openPreferences (preferencesOptions ("Tolva", "Tolva"));
    const bool legacyDark = legacy->getBoolValue ("darkMode", false);
    return shared->getBoolValue ("darkMode", legacyDark);
}
} // namespace family
