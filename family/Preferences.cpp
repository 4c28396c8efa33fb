// SPDX-License-Identifier: MIT
#include "Preferences.h"
#include "Numbers.h"
#include "XmlGuard.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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
/** A key or value the framework can write and read back unchanged: text XML may hold, and, where
    it starts like markup, well-formed XML (saving hands every value to the framework's XML
    reader, which overruns or loops on malformed markup). */
bool isSafeEntry (const juce::String& text, bool isKey)
{
    if (isKey && text.isEmpty())
        return false;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F || c == 0xFFFE || c == 0xFFFF)
            return false;
    }
    if (isKey || ! text.trimStart().startsWithChar ('<'))
        return true;
    const auto utf8 = text.toUTF8();
    return isSafeXmlText (utf8.getAddress(), (int) utf8.sizeInBytes() - 1);
}

/** The body of the framework's binary formats, judged whole: a count, then exactly that many
    pairs of NUL-terminated UTF-8 strings, and nothing after them. */
bool isSafeBinaryBody (const juce::MemoryBlock& body)
{
    const auto* bytes = static_cast<const char*> (body.getData());
    const auto size = body.getSize();
    if (size < 4)
        return false;
    const auto count = (int) juce::ByteOrder::littleEndianInt (bytes);
    size_t pos = 4;
    const auto readString = [&] (juce::String& out)
    {
        const auto* start = bytes + pos;
        const auto* nul = static_cast<const char*> (std::memchr (start, 0, size - pos));
        if (nul == nullptr || ! isUtf8Text (start, (int) (nul - start)))
            return false;
        out = juce::String::fromUTF8 (start, (int) (nul - start));
        pos += (size_t) (nul - start) + 1;
        return true;
    };
    for (int i = 0; i < count; ++i)
    {
        juce::String key, value;
        if (pos >= size || ! readString (key) || pos >= size || ! readString (value) || ! isSafeEntry (key, true)
            || ! isSafeEntry (value, false))
            return false;
    }
    return count >= 0 && pos == size;
}

/** A file the framework can read without harm: absent, or checked whole in its own format. */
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
        if (magic == juce::ByteOrder::makeInt ('P', 'R', 'O', 'P'))
            return isSafeBinaryBody (juce::MemoryBlock (data.begin() + 4, data.getSize() - 4));
        if (magic == juce::ByteOrder::makeInt ('C', 'P', 'R', 'P'))
        {
            // Compressed: inflate at most a megabyte, far beyond any real preferences file.
            constexpr int limit = 1 << 20;
            juce::MemoryInputStream compressed (data.begin() + 4, data.getSize() - 4, false);
            juce::GZIPDecompressorInputStream inflated (compressed);
            juce::MemoryBlock body;
            if (inflated.readIntoMemoryBlock (body, limit + 1) > (size_t) limit)
                return false;
            return isSafeBinaryBody (body);
        }
    }
    return isSafeXmlText (data.getData(), (int) data.getSize());
}

/** Whether everything a loaded file holds can be saved and read back unchanged: a well-formed XML
    file can still carry escaped markup or control characters in its attributes. */
bool holdsOnlySafeEntries (juce::PropertiesFile& file)
{
    const auto& all = file.getAllProperties();
    for (int i = 0; i < all.size(); ++i)
        if (! isSafeEntry (all.getAllKeys()[i], true) || ! isSafeEntry (all.getAllValues()[i], false))
            return false;
    return true;
}

/** The file opened when it reads cleanly, else null. */
std::unique_ptr<juce::PropertiesFile> openIfReadable (const juce::File& path, const juce::PropertiesFile::Options& options)
{
    if (! isReadable (path))
        return nullptr;
    auto file = std::make_unique<juce::PropertiesFile> (path, options);
    if (! holdsOnlySafeEntries (*file))
    {
        file->setNeedsToBeSaved (false); // never written back through this object
        return nullptr;
    }
    return file;
}
} // namespace

std::unique_ptr<juce::PropertiesFile> openPreferences (const juce::PropertiesFile::Options& options)
{
    // A file that does not read cleanly reads as empty; it is never written through the object
    // returned (no file), and writePreference replaces it.
    if (auto file = openIfReadable (preferencesFile (options), options))
        return file;
    return std::make_unique<juce::PropertiesFile> (juce::File(), options);
}

void writePreference (const juce::PropertiesFile::Options& options, const juce::String& key, const juce::var& value)
{
    const auto path = preferencesFile (options);
    auto file = openIfReadable (path, options);
    if (file == nullptr)
    {
        if (! path.deleteFile()) // unreadable: replaced by a well-formed file below
            return;
        file = std::make_unique<juce::PropertiesFile> (path, options);
    }
    file->setValue (key, value);
    file->saveIfNeeded();
}

juce::PropertiesFile::Options helpSettingsOptions() { return preferencesOptions (sharedFolder, sharedApplication); }
juce::PropertiesFile::Options meterSettingsOptions() { return preferencesOptions (sharedFolder, sharedApplication); }

bool truePeakPreferred() { return openPreferences (meterSettingsOptions())->getBoolValue ("truePeak", false); }

double windowScale()
{
    const auto file = openPreferences (preferencesOptions (sharedFolder, sharedApplication));
    if (! file->containsKey ("scale"))
        return 1.0;
    // Read by our reader rather than the framework's, whose exponent overflows on a long run of
    // digits; like it, the leading number counts and the rest of the text is ignored. Text that
    // reads as no number reads as 0, a number beyond a double's reach as the largest one.
    const double s = family::readLeadingNumber (file->getValue ("scale").toStdString()).value_or (0.0);
    return std::clamp (s, 0.7, 2.5);
}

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
