// SPDX-License-Identifier: MIT
#include "RenderFarm.h"
#include "Utf8.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <unistd.h>

namespace render
{

namespace
{
/** Calls `fn (line, length, number)` for each line of `size` bytes (without its '\n'), numbered from 1. */
template <typename Fn>
void forEachLine (const char* bytes, size_t size, Fn&& fn)
{
    for (int number = 1; size > 0; ++number)
    {
        const auto* end = static_cast<const char*> (std::memchr (bytes, '\n', size));
        const auto length = end != nullptr ? (size_t) (end - bytes) : size;
        fn (bytes, length, number);
        const auto step = std::min (size, length + 1);
        bytes += step;
        size -= step;
    }
}

/** The list's text. A NUL byte would end it early where the text is read as a string, silently
    dropping every line after it: refused instead, with its line. */
juce::String listText (const char* bytes, size_t size)
{
    if (size == 0) // an empty file's bytes may be no pointer at all, which memchr must not be given
        return {};
    if (const auto* nul = static_cast<const char*> (std::memchr (bytes, 0, size)))
        throw FarmError { 1, "line " + juce::String (1 + std::count (bytes, nul, '\n')) + " of the list: holds a NUL character" };
    // Paths are opened as UTF-8: a name in another encoding names no file, and a mangled one could
    // make a path whose parent is itself. Refused with its line, as a NUL is.
    forEachLine (bytes, size,
                 [] (const char* line, size_t length, int number)
                 {
                     if (! isUtf8 (line, length))
                         throw FarmError { 1, "line " + juce::String (number) + " of the list: is not UTF-8 text" };
                 });
    return juce::String::fromUTF8 (bytes, (int) size);
}

juce::String readWholeList (const juce::String& list)
{
    if (list == "-")
    {
        std::string text ((std::istreambuf_iterator<char> (std::cin)), std::istreambuf_iterator<char>());
        if (std::cin.bad())
            throw FarmError { 2, "cannot read the list from standard input" };
        return listText (text.data(), text.size());
    }
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (list);
    if (file.isDirectory())
        throw FarmError { 2, "cannot read the list " + file.getFullPathName() + ": it is a folder" };
    juce::FileInputStream in (file);
    if (! in.openedOk())
        throw FarmError { 2, "cannot read the list " + file.getFullPathName() + ": " + in.getStatus().getErrorMessage() };
    juce::MemoryBlock bytes;
    in.readIntoMemoryBlock (bytes);
    return listText (static_cast<const char*> (bytes.getData()), bytes.getSize());
}

/** True where a number of the JSON line has 10 digits or more in a row, outside its strings: no
    line of ours does (our numbers are seconds, decibels and a Room, with three decimals at most),
    and the framework's reader overflows on them (an integer past 18 digits, an exponent past 9). */
/** A report's count of seconds: a JSON number, finite and not negative; anything else (a string,
    which the framework would read with its own number reader, null, a damaged value) counts 0. */
double secondsIn (const juce::var& value)
{
    if (! (value.isDouble() || value.isInt() || value.isInt64()))
        return 0.0;
    const auto seconds = (double) value;
    return std::isfinite (seconds) && seconds >= 0.0 ? seconds : 0.0;
}

bool holdsOverlongNumber (const char* text, size_t size)
{
    bool inString = false;
    int digits = 0;
    for (size_t i = 0; i < size; ++i)
    {
        const auto c = text[i];
        if (inString)
        {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        digits = c >= '0' && c <= '9' ? digits + 1 : 0;
        if (digits >= 10)
            return true;
    }
    return false;
}

juce::String quoted (const juce::String& text) { return juce::JSON::toString (juce::var (text)); }

juce::String number (const std::optional<double>& v, int decimals)
{
    return v && std::isfinite (*v) ? juce::String (*v, decimals) : juce::String ("null");
}
} // namespace

std::vector<ListedInput> readInputList (const juce::String& list, const std::optional<juce::File>& base)
{
    const auto here = juce::File::getCurrentWorkingDirectory();
    const auto from = base ? *base : list == "-" ? here : here.getChildFile (list).getParentDirectory();
    const auto text = readWholeList (list);

    std::vector<ListedInput> inputs;
    std::map<juce::String, int> lineOfOutput;
    juce::StringArray lines;
    lines.addLines (text);
    for (int i = 0; i < lines.size(); ++i)
    {
        const auto path = lines[i].trimCharactersAtEnd ("\r");
        if (path.trim().isEmpty())
            continue;
        const auto where = "line " + juce::String (i + 1) + " of the list: ";
        const auto input = juce::File::isAbsolutePath (path) ? juce::File (path) : from.getChildFile (path);
        // "~name/..." for a user this machine does not have stays as written, a path with no root,
        // whose folders never end (asking whether it lies inside the base never returned).
        if (! input.getFullPathName().startsWithChar ('/'))
            throw FarmError { 1, where + path + " names no folder here (a '~' for a user this machine does not know?)" };
        // The output keeps the input's folders below the base: an input outside it would have no
        // place in the output folder, or one outside it.
        if (! input.isAChildOf (from))
            throw FarmError { 1,
                              where + input.getFullPathName() + " is not inside " + from.getFullPathName()
                                  + " (relative paths are taken from --base, or else from the list's folder)" };
        const auto relative = input.getRelativePathFrom (from);
        const auto [at, isNew] = lineOfOutput.emplace (relative, i + 1);
        if (! isNew)
            throw FarmError { 1, where + input.getFullPathName() + " is listed already, on line " + juce::String (at->second) };
        inputs.push_back ({ input, relative });
    }
    if (inputs.empty())
        throw FarmError { 1, "the list holds no inputs" };
    return inputs;
}

juce::File outputFor (const juce::File& outDir, const ListedInput& input)
{
    return juce::File (outDir.getFullPathName() + "/" + input.relative);
}

std::pair<int, int> parseShard (const juce::String& text)
{
    const auto k = text.upToFirstOccurrenceOf ("/", false, false), n = text.fromFirstOccurrenceOf ("/", false, false);
    const auto whole = [] (const juce::String& s) { return s.isNotEmpty() && s.length() <= 9 && s.containsOnly ("0123456789"); };
    if (! text.containsChar ('/') || ! whole (k) || ! whole (n) || n.getIntValue() < 1 || k.getIntValue() >= n.getIntValue())
        throw FarmError { 1, "--shard takes K/N with N at least 1 and K from 0 to N-1, not '" + text + "'" };
    return { k.getIntValue(), n.getIntValue() };
}

juce::String toJsonLine (const ReportEntry& e)
{
    juce::String line;
    line << "{\"input\":" << quoted (e.input.getFullPathName()) << ",\"output\":" << quoted (e.output.getFullPathName())
         << ",\"status\":" << quoted (e.status) << ",\"reason\":" << (e.reason.isEmpty() ? "null" : quoted (e.reason))
         << ",\"audio_seconds\":" << number (e.audioSeconds, 3) << ",\"seconds_taken\":" << number (e.secondsTaken, 3)
         << ",\"room\":" << number (e.room, 3) << ",\"room_estimated\":" << (e.roomEstimated ? "true" : "false")
         << ",\"room_trusted\":" << (e.roomTrusted ? "true" : "false") << ",\"true_peak_dbtp\":" << number (e.truePeakDb, 2)
         << ",\"shard\":" << (e.shard.isEmpty() ? "null" : quoted (e.shard)) << "}\n";
    return line;
}

ReportFile::ReportFile (const juce::File& f) : file (f)
{
    fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0)
        throw FarmError { 2, "cannot write the report " + file.getFullPathName() + ": " + juce::String (std::strerror (errno)) };
}

ReportFile::~ReportFile()
{
    if (fd >= 0)
        ::close (fd);
}

bool ReportFile::add (const ReportEntry& entry)
{
    const auto line = toJsonLine (entry);
    const auto* bytes = line.toRawUTF8();
    const auto size = line.getNumBytesAsUTF8();
    const std::scoped_lock guard (lock);
    const auto start = ::lseek (fd, 0, SEEK_END);
    const auto wrote = ::write (fd, bytes, size);
    if (wrote == (ssize_t) size)
        return true;
    // A short write (a full disk) would leave half a line: cut it off.
    if (wrote > 0 && start >= 0) [[maybe_unused]]
        const auto ignored = ::ftruncate (fd, start);
    return false;
}

namespace
{
/** What the reports say of one input. */
struct Seen
{
    int rendered = 0, skipped = 0, unsuccessful = 0;
    juce::String reason;
};

/** What the reports hold beyond the inputs' own lines. */
struct ReportTally
{
    int brokenLines = 0, strangers = 0;
    double audioSeconds = 0.0, renderSeconds = 0.0;
};

/** Reads every report's lines into `seen` (inputs of the list only; others are strangers). */
ReportTally readReports (const juce::StringArray& reports, std::map<juce::String, Seen>& seen)
{
    ReportTally tally;
    for (const auto& name : reports)
    {
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (name);
        if (! file.exists() || file.isDirectory())
            throw FarmError { 2, "cannot read the report " + file.getFullPathName() };
        // A damaged report may hold bytes that are not text, or numbers no report of ours holds:
        // such a line is broken, not read (the framework's strings would read past its end, its
        // JSON reader overflow).
        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        juce::StringArray lines;
        forEachLine (static_cast<const char*> (bytes.getData()), bytes.getSize(),
                     [&] (const char* line, size_t length, int)
                     {
                         if (isUtf8 (line, length) && std::memchr (line, 0, length) == nullptr && ! holdsOverlongNumber (line, length))
                             lines.add (juce::String::fromUTF8 (line, (int) length));
                         else
                             ++tally.brokenLines;
                     });
        for (const auto& text : lines)
        {
            if (text.trim().isEmpty())
                continue;
            const auto line = juce::JSON::parse (text);
            const auto input = line["input"].toString(), status = line["status"].toString();
            if (! line.isObject() || input.isEmpty() || status.isEmpty())
            {
                ++tally.brokenLines;
                continue;
            }
            const auto s = seen.find (input);
            if (s == seen.end())
            {
                ++tally.strangers;
                continue;
            }
            if (status == "rendered")
            {
                ++s->second.rendered;
                tally.audioSeconds += secondsIn (line["audio_seconds"]);
                tally.renderSeconds += secondsIn (line["seconds_taken"]);
            }
            else if (status == "skipped")
                ++s->second.skipped;
            else
            {
                ++s->second.unsuccessful;
                s->second.reason = status + ": " + line["reason"].toString();
            }
        }
    }
    return tally;
}

/** Each input's verdict, from what was seen of it and whether its output is there. */
struct Verdicts
{
    int done = 0, failed = 0, missing = 0, twice = 0, lost = 0;
    juce::String missingText; // the inputs without their output, one a line
};

Verdicts verdictsFor (const std::vector<ListedInput>& inputs, std::map<juce::String, Seen>& seen,
                      std::map<juce::String, juce::String>& outputOf)
{
    Verdicts v;
    for (const auto& in : inputs)
    {
        const auto path = in.input.getFullPathName();
        const auto& s = seen[path];
        const bool present = juce::File (outputOf[path]).existsAsFile();
        if (s.rendered > 1)
        {
            ++v.twice;
            std::cout << "rendered " << s.rendered << " times: " << path << "\n";
        }
        if (present && (s.rendered > 0 || s.skipped > 0))
        {
            ++v.done;
            continue;
        }
        v.missingText << path << "\n";
        if (s.rendered > 0)
        {
            ++v.lost;
            std::cout << "output gone: " << path << " (reported rendered, " << outputOf[path] << " is not there)\n";
        }
        else if (s.unsuccessful > 0)
        {
            ++v.failed;
            std::cout << "failed: " << path << " (" << s.reason << ")\n";
        }
        else
        {
            ++v.missing;
            std::cout << "not accounted for: " << path << "\n";
        }
    }
    return v;
}
} // namespace

int checkRun (const std::vector<ListedInput>& inputs, const juce::File& outDir, const juce::StringArray& reports,
              const std::optional<juce::File>& missingList)
{
    std::map<juce::String, Seen> seen; // by input path
    std::map<juce::String, juce::String> outputOf;
    for (const auto& in : inputs)
    {
        seen[in.input.getFullPathName()];
        outputOf[in.input.getFullPathName()] = outputFor (outDir, in).getFullPathName();
    }
    const auto tally = readReports (reports, seen);
    const auto v = verdictsFor (inputs, seen, outputOf);

    int partials = 0;
    for (const auto& entry : juce::RangedDirectoryIterator (outDir, true, "*.quelm-partial-*", juce::File::findFiles))
    {
        ++partials;
        std::cout << "partial file left: " << entry.getFile().getFullPathName() << "\n";
    }

    if (missingList)
        if (! missingList->replaceWithText (v.missingText, false, false, "\n"))
            throw FarmError { 2, "cannot write " + missingList->getFullPathName() };

    const int amiss = v.twice + v.lost + tally.strangers + tally.brokenLines + partials;
    std::cout << inputs.size() << " inputs: " << v.done << " with their output, " << v.failed << " failed or refused, " << v.missing
              << " not accounted for";
    if (amiss > 0)
        std::cout << "; amiss: " << v.twice << " rendered more than once, " << v.lost << " outputs gone, " << tally.strangers
                  << " report lines for inputs not in the list, " << tally.brokenLines << " broken report lines, " << partials
                  << " partial files";
    std::cout << std::endl;
    // Each file renders on one core: audio over the time its renders took is the rate per core.
    if (tally.renderSeconds > 0.0)
        std::cout << "throughput: " << juce::String (tally.audioSeconds / tally.renderSeconds, 1) << " audio hours per core-hour ("
                  << juce::String (tally.audioSeconds / 3600.0, 3) << " h of audio rendered in "
                  << juce::String (tally.renderSeconds / 3600.0, 3) << " core-hours)" << std::endl;
    if (v.missing + amiss > 0)
        return 3;
    return v.failed > 0 ? 2 : 0;
}
} // namespace render
