// SPDX-License-Identifier: MIT
// libFuzzer: what a render farm feeds the renderer besides audio. The bytes up to the first NUL
// are a list of inputs (the list refuses NUL bytes itself), the rest a report of a run; the first
// line of the list is also tried as a shard. A list is either refused or gives inputs whose
// outputs all lie inside the output folder, each once; the check of a run accounts for it with
// one of its three statuses and writes a list of inputs it was given.

#include "FuzzSupport.h"
#include "render/RenderFarm.h"
#include "render/Utf8.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>

namespace
{
juce::File base, outDir, listFile, reportFile, missingFile;
std::ostringstream sink; // the check's account, emptied for every input

// Whole bytes, empty included (the framework's own writer deletes a file given no bytes).
void write (const juce::File& f, const char* bytes, size_t size)
{
    std::ofstream out (f.getFullPathName().toStdString(), std::ios::binary | std::ios::trunc);
    out.write (bytes, (std::streamsize) size);
}

void touch (const juce::File& f)
{
    f.getParentDirectory().createDirectory();
    f.replaceWithText ("x");
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fuzz::initialise();
    const juce::File root (fuzz::privateFolder().string());
    base = root.getChildFile ("takes");
    outDir = root.getChildFile ("out");
    listFile = base.getChildFile ("list.txt");
    reportFile = root.getChildFile ("report.jsonl");
    missingFile = root.getChildFile ("missing.txt");
    // A few inputs with their outputs, one without, and what an interrupted render leaves.
    for (const auto* name : { "a.wav", "day1/b.flac", "day1/c.wav", "day 2/d.aiff" })
        touch (base.getChildFile (name));
    for (const auto* name : { "a.wav", "day1/b.flac", "day 2/d.aiff", "day1/c.wav.quelm-partial-7" })
        touch (outDir.getChildFile (name));
    // The check's account goes to standard output; only its status and files are judged here.
    std::cout.rdbuf (sink.rdbuf());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    sink.str ({});
    const auto* bytes = reinterpret_cast<const char*> (data);
    const auto* nul = size > 0 ? static_cast<const char*> (std::memchr (bytes, 0, size)) : nullptr;
    const size_t listSize = nul != nullptr ? (size_t) (nul - bytes) : size;
    write (listFile, bytes, listSize);
    write (reportFile, nul != nullptr ? nul + 1 : bytes, nul != nullptr ? size - listSize - 1 : 0);

    // The renderer refuses arguments that are not UTF-8 before it reads any.
    const auto* newline = listSize > 0 ? static_cast<const char*> (std::memchr (bytes, '\n', listSize)) : nullptr;
    const size_t firstLine = newline != nullptr ? (size_t) (newline - bytes) : listSize;
    if (render::isUtf8 (bytes, firstLine))
    {
        try
        {
            const auto [k, n] = render::parseShard (juce::String::fromUTF8 (bytes, (int) firstLine));
            if (n < 1 || k < 0 || k >= n)
                std::abort();
        }
        catch (const render::FarmError& e)
        {
            if (e.code != 1)
                std::abort();
        }
    }

    std::vector<render::ListedInput> inputs;
    try
    {
        inputs = render::readInputList (listFile.getFullPathName(), std::nullopt);
    }
    catch (const render::FarmError& e)
    {
        if (e.code != 1 || e.message.isEmpty())
            std::abort();
        return 0;
    }
    if (inputs.empty())
        std::abort();
    std::set<juce::String> outputs;
    for (const auto& in : inputs)
    {
        const auto output = render::outputFor (outDir, in);
        if (! in.input.isAChildOf (base) || ! output.isAChildOf (outDir) || ! outputs.insert (output.getFullPathName()).second)
            std::abort(); // an output outside the output folder, or two inputs sharing one
    }

    missingFile.deleteFile();
    const int status = render::checkRun (inputs, outDir, { reportFile.getFullPathName() }, missingFile);
    if (status != 0 && status != 2 && status != 3)
        std::abort();
    juce::StringArray missing;
    missingFile.readLines (missing);
    missing.removeEmptyStrings();
    for (const auto& line : missing)
        if (std::none_of (inputs.begin(), inputs.end(), [&] (const render::ListedInput& in) { return in.input.getFullPathName() == line; }))
            std::abort(); // the list for a second run names only inputs of this one
    return 0;
}
