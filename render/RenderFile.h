// SPDX-License-Identifier: MIT
#pragma once

// One file's render, as quelm-render makes it: read, processed (RenderCore.h), written beside its
// output under a temporary name and moved into place whole. Shared by the renderer and the Python
// module (quelm.render_file), so that both write the same files.

#include "RenderCore.h"
#include "RenderFarm.h"

#include <atomic>
#include <functional>
#include <optional>

namespace render
{

/** Why a render did not happen. */
struct Failure
{
    int code; // the renderer's exit status: 1 a usage error, 2 a file that cannot be read or written
    juce::String message;
    bool refused = false; // the input's fault, not the machine's
};

/** Raised between blocks once a stop has been asked for. */
struct Interrupted
{
};

struct RenderSettings
{
    ControlValues values; // parameter ID -> value in its own units
    bool roomAuto = false, offline = false, quiet = false;
    int blockSize = 512;
    std::function<void (const juce::String&)> say;              // a message or a warning, one line
    std::function<bool()> stopRequested = [] { return false; }; // checked between blocks
};

/** One file's render, and what the report says of it. */
struct Job
{
    juce::File input, output;
    bool fromList = false; // then an existing output is skipped, and missing folders are made
    std::atomic<juce::int64> done { 0 }, expected { -1 };
    std::atomic<bool> finished { false };
    std::optional<Failure> failure;
    bool skipped = false;

    // For the report.
    std::optional<double> audioSeconds, room, truePeakDb;
    bool roomEstimated = false, roomTrusted = false;
};

/** Makes `folder` where missing (throws Failure). */
void makeFolder (const juce::File& folder);

/** Renders `job.input` into `job.output` (never over an existing output unless `replace`).
    Throws Failure or Interrupted; a partial file never outlives it. */
void renderFile (const RenderSettings& settings, Job& job, bool replace);

/** Runs one job, noting its failure in it instead of throwing (an interruption as code 128). */
void runJob (const RenderSettings& settings, Job& job, bool replace);

/** The report's line for a job that has run. */
ReportEntry reportEntryFor (const Job& job, double secondsTaken);
} // namespace render
