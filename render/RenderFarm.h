// SPDX-License-Identifier: MIT
#pragma once

// What the renderer needs to work through long lists on many machines at once: the list of
// inputs and their output names, shards of it, a report of one JSON line per input, and the
// check that a finished run accounted for every input.

#include <juce_core/juce_core.h>

#include <mutex>
#include <optional>
#include <vector>

namespace render
{

/** A list that cannot be used as given (code 1: its content; code 2: it cannot be read). */
struct FarmError
{
    int code;
    juce::String message;
};

struct ListedInput
{
    juce::File input;
    juce::String relative; // the output's path under the output folder
};

/** The inputs of a list, one path a line ("-": standard input), blank lines skipped. Relative
    paths are taken from `base`, or else from the list's folder (the working folder for standard
    input). Every input must lie inside that folder, so that its output keeps the relative folders
    and stays inside the output folder; an input listed twice is refused. */
std::vector<ListedInput> readInputList (const juce::String& list, const std::optional<juce::File>& base);

/** Where `input`'s output goes under `outDir`: its relative path appended as it stands. (The
    framework's getChildFile takes a path starting with '~' for a home folder: an input named
    "~/x.wav" inside the base would have had its output written to the home folder.) */
juce::File outputFor (const juce::File& outDir, const ListedInput& input);

/** Shard `k` of `n`: every `n`-th input from the `k`-th, so each input is in exactly one shard
    and long and short files spread evenly over the shards. */
inline bool inShard (size_t index, int k, int n) { return (int) (index % (size_t) n) == k; }

/** Parses "K/N" with 0 <= K < N; throws FarmError (code 1) otherwise. */
std::pair<int, int> parseShard (const juce::String& text);

/** One input's outcome, as a line of the report. */
struct ReportEntry
{
    juce::File input, output;
    juce::String status; // "rendered", "skipped", "refused" or "failed"
    juce::String reason;
    std::optional<double> audioSeconds, secondsTaken, room, truePeakDb;
    bool roomEstimated = false, roomTrusted = false;
    juce::String shard;
};

juce::String toJsonLine (const ReportEntry& entry);

/** Appends whole lines to a report: each line goes out in one write to a file opened for
    appending, so a task killed at any moment leaves only whole lines. */
class ReportFile
{
public:
    /** Throws FarmError (code 2) where the file cannot be opened. */
    explicit ReportFile (const juce::File& file);
    ~ReportFile();

    /** False once any line could not be written whole (the file is then cut back to whole lines). */
    bool add (const ReportEntry& entry);

private:
    juce::File file;
    int fd = -1;
    std::mutex lock;
};

/** Reads the reports of a run against its list and prints what happened to every input: rendered
    (or already there), failed or refused and why, or not accounted for. Returns 0 when every input
    has its output, 2 when some failed or were refused, 3 when some are unaccounted for or the run
    left something amiss (an input rendered twice, a line for an input not in the list, a broken
    line, a partial file in the output folder). `missingList`, when given, receives every input
    without its output, absolute, one a line: the list for a second run. */
int checkRun (const std::vector<ListedInput>& inputs, const juce::File& outDir, const juce::StringArray& reports,
              const std::optional<juce::File>& missingList);
} // namespace render
