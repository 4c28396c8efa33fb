// SPDX-License-Identifier: MIT
// quelm-render: runs audio files through ZA Quelm offline, as a host would, and writes the result
// aligned sample for sample with the input (the plug-in's latency removed).

#include "dsp/OfflinePrediction.h"
#include "family/Numbers.h"
#include "family/TruePeak.h"
#include "plugin/core/ParameterTable.h"
#include "render/RenderCore.h"
#include "render/RenderFarm.h"
#include "render/RenderFile.h"
#include "render/RenderInput.h"
#include "render/RoomFromFile.h"
#include "render/Utf8.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
// Thrown by parseArguments as a Failure with code 0, which main prints unchanged to standard
// output. The defaults quoted here are plain text, so a changed default in Options has to be
// changed here too.
constexpr const char* usage = R"(usage: quelm-render [options] INPUT OUTPUT
       quelm-render [options] --out-dir DIR INPUT...
       quelm-render [options] --out-dir DIR --inputs LIST [--shard K/N] [--report FILE]
       quelm-render --check --out-dir DIR --inputs LIST REPORT...

Runs INPUT through ZA Quelm and writes OUTPUT in the input's format, channel count, sample rate
and bit depth. The plug-in's 2048-sample latency is removed, so OUTPUT lines up with INPUT sample
for sample and has the same length. WAV, AIFF, FLAC and Ogg Vorbis files of one or two channels
are read; OUTPUT must use an extension of the input's format.

With --out-dir, every INPUT is rendered into DIR under its own name, several at a time.

With --inputs, the inputs come from LIST, one path a line ("-": standard input). Relative paths
are taken from --base, or else from the list's folder; every input must lie inside that folder,
and its output keeps the input's folders below it under DIR. Outputs that exist already are
skipped (reported as such), so running a list again renders only what is missing.

options (values in the units the plug-in shows):
  --focus PCT        amount removed, 0 to 100          (default 50)
  --room SEC|auto    room decay time, 0.2 to 3         (default 0.7); auto: estimated
                     from each file itself (where it holds too little decaying
                     sound to be sure, from what it holds, or 0.5); the classic
                     engine gets four fifths of it
  --start MS         delay before removal, 20 to 300   (default 130)
  --listen on|off    output what is removed            (default off)
  --engine classic|predict  how the room is taken out   (default classic): classic
                     estimates the tail from Room and turns it down; predict
                     learns how the room repeats the voice and takes that out
  --offline          with --engine predict: learn the room from the whole file, ahead
                     of the render, instead of as it plays (takes out more)
  --voice-power observed|learnt  with --engine predict: weight the prediction (live, or
                     the offline mode's learning) by the power heard or by the voice's
                     power a small network trained on voices estimates (default learnt)
  --link on|off      stereo, with --engine predict, live or offline: predict each channel
                     from both channels' past, so that two microphones in one room help
                     each other (default on); off: each channel on its own
  --in-gain DB       input gain, -24 to 24             (default 0)
  --trim DB          output gain, -12 to 12            (default 0)
  --gain-match on|off  keep the output as loud as the input (default off)
  --bypass on|off    latency-aligned bypass            (default off)
  --block N          host block size, 1 to 65536       (default 512)
  --out-dir DIR      render every INPUT into DIR (made if only its last level is missing)
  --jobs N           files rendered at a time with --out-dir (default: the machine's cores)
  --force            with --out-dir, replace outputs that exist already
  --inputs LIST      with --out-dir, the inputs listed in LIST, one a line
  --base DIR         the folder relative paths in LIST start from (default: LIST's)
  --shard K/N        only the K-th of N parts of the inputs (K from 0 to N-1): every
                     N-th input from the K-th; the N parts hold every input once
  --report FILE      add one JSON line per input to FILE: input, output, status
                     (rendered, skipped, refused or failed), reason, audio_seconds,
                     seconds_taken, room, room_estimated, room_trusted,
                     true_peak_dbtp, shard
  --check            read the REPORTs of a run of LIST into DIR and say which inputs
                     have their output, which failed and which are not accounted for
  --missing FILE     with --check, write the inputs without an output to FILE: the
                     list for a second run
  --quiet            no progress display
  --help             this text
  --version          the version

A render writes into a temporary file beside its output ("OUTPUT.quelm-partial-...") and moves
it into place only when complete. render::Interrupted (SIGINT, SIGTERM, SIGHUP), it removes its
temporary files, keeps the outputs already finished and exits with 128 + the signal's number.

Exit status: 0 on success, 1 on a usage error, 2 when a file cannot be read or written (with
--out-dir: when any input failed or was refused). --check: 0 when every input has its output, 2
when some failed or were refused, 3 when some are not accounted for or the run left something
amiss (a partial file, an input rendered twice, a broken report line).

The manual page (man quelm-render) describes every option in full.
)";

// What the command line asked for. parseArguments fills it option by option, checked() then tests
// the combination and sets the inputs, and from there on it is passed as const to the worker
// threads, which read it without a lock.
struct Options
{
    // Holds audio files for a render given as arguments, but the report files for --check. With
    // --inputs it stays empty and the list is read later.
    juce::StringArray inputs;
    juce::File output, outDir;
    bool batch = false, force = false, quiet = false, roomAuto = false, check = false, offline = false;
    // Kept as text and not as a File, because "-" stands for standard input.
    std::optional<juce::String> list;
    std::optional<juce::File> base, report, missingList;
    // The defaults mean one part that holds everything. Code below takes shardN above 1 as the
    // sign that the run is split.
    int shardK = 0, shardN = 1;
    int blockSize = 512;
    // hardware_concurrency may return 0 where the count is unknown; at least one worker is needed
    // or no file would be rendered.
    int jobs = (int) std::max (1u, std::thread::hardware_concurrency());
    // Has entries just for parameters given on the command line. A missing entry differs from a
    // value equal to the default: checked() reads a missing engine as classic.
    std::map<juce::String, float> values; // parameter ID -> value in its own units
};

//==============================================================================
volatile std::sig_atomic_t stopSignal = 0;

// Does no more than store the number, as little else is allowed inside a signal handler. The
// render polls it through stopRequested, and the main thread looks at it to choose the ending.
void onStopSignal (int sig)
{
    // _exit may be called from a handler, while exit would run destructors and atexit functions in
    // the middle of whatever was interrupted. The price is that the clean-up under way is cut
    // short.
    if (stopSignal != 0)
        ::_exit (128 + sig); // a second signal while cleaning up: end at once
    stopSignal = sig;
}

void installSignalHandlers()
{
    // The empty braces zero the structure, so sa_flags has no SA_RESTART and a blocking system
    // call may return early with EINTR. The word struct is needed because a function has the same
    // name.
    struct sigaction action
    {
    };
    action.sa_handler = onStopSignal;
    sigemptyset (&action.sa_mask);
    for (int sig : { SIGINT, SIGTERM, SIGHUP })
        sigaction (sig, &action, nullptr);
    // Past a file-size limit, writes fail with an error the renderer reports, not a kill.
    std::signal (SIGXFSZ, SIG_IGN);
}

const char* signalName (int sig) { return sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : sig == SIGHUP ? "SIGHUP" : "a signal"; }

// Shared by say() and ProgressLine, so that text from the workers and from the main thread does
// not mix within a line. It is not recursive: code that holds it must not call say().
std::mutex printLock;

void say (const juce::String& line)
{
    const std::scoped_lock lock (printLock);
    std::fprintf (stderr, "quelm-render: %s\n", line.toRawUTF8());
}

//==============================================================================
std::optional<float> parseNumber (const juce::String& text)
{
    // Read as a double first, so that a number too large for a float can be seen and refused
    // before the cast: 1e39 is a valid double, but converting it to float would be undefined. The
    // negated comparison refuses NaN as well.
    const auto v = family::readNumber (text.toStdString());
    if (! v || ! (std::abs (*v) <= (double) std::numeric_limits<float>::max()))
        return std::nullopt;
    return (float) *v;
}

// The comparison respects case, so "ON" is refused. The empty result lets the caller word the
// error with the option's name.
std::optional<float> parseSwitch (const juce::String& text)
{
    if (text == "on" || text == "1" || text == "true")
        return 1.0f;
    if (text == "off" || text == "0" || text == "false")
        return 0.0f;
    return std::nullopt;
}

// Goes through parseNumber, so the value passes through a float. Floats hold whole numbers exactly
// up to 16777216, well above the limits of 256 and 65536 used here; a much higher limit would lose
// exactness.
int parseWholeNumber (const juce::String& flag, const juce::String& text, int low, int high)
{
    const auto v = parseNumber (text);
    // Equality with its own floor is the test for a whole number: 16.5 has the floor 16 and is
    // refused. The empty result is tested first, since the other conditions read the number.
    if (! v || *v != std::floor (*v) || *v < (float) low || *v > (float) high)
        throw render::Failure {
            1, flag + " must be a whole number from " + juce::String (low) + " to " + juce::String (high) + ", not '" + text + "'"
        };
    return (int) *v;
}

/** A choice parameter's value for `text`, one of its `names` in lower case. */
template <size_t count>
float choiceValue (const juce::String& flag, const juce::String& text, const char* const (&names)[count])
{
    // The value is the name's position in the array, so the order of the names is part of the
    // parameter's meaning. Only the names are lowered, not the text typed: "Classic" is refused
    // where "classic" is accepted.
    juce::StringArray lower;
    for (const char* name : names)
        lower.add (juce::String (name).toLowerCase());
    const int index = lower.indexOf (text);
    if (index < 0)
        throw render::Failure { 1, flag + " takes " + lower.joinIntoString (" or ") + ", not '" + text + "'" };
    return (float) index;
}

// Declared ahead because parseArguments ends by calling it.
Options checked (Options options, const juce::StringArray& positional, const juce::File& here);

// Reads the arguments from left to right; a repeated option takes its last value. Errors leave as
// render::Failure, and so do --help and --version, with code 0, as soon as they are met. Rules
// between options wait for checked(), so the order in which options are typed does not matter to
// them.
Options parseArguments (const juce::StringArray& args)
{
    struct Flag
    {
        const char* id;
        bool isSwitch;
    };
    // The options that map straight to a parameter, with a number or a switch as value. Those that
    // take a name, --engine and --voice-power, have their own branches below.
    const std::map<juce::String, Flag> flags {
        { "--focus", { ID::amount, false } },        { "--room", { ID::room, false } },      { "--start", { ID::start, false } },
        { "--listen", { ID::listen, true } },        { "--in-gain", { ID::inGain, false } }, { "--trim", { ID::trim, false } },
        { "--gain-match", { ID::gainMatch, true } }, { "--bypass", { ID::bypass, true } },   { "--link", { ID::link, true } },
    };

    Options options;
    juce::StringArray positional;
    const auto here = juce::File::getCurrentWorkingDirectory();
    for (int i = 0; i < args.size(); ++i)
    {
        auto arg = args[i];
        juce::String value;
        // Splits at the first equals sign: "--out-dir=a=b" gives the option "--out-dir" and the
        // value "a=b". A file name such as "a=b.wav" does not start with two dashes and stays
        // whole.
        const bool hasInlineValue = arg.startsWith ("--") && arg.contains ("=");
        if (hasInlineValue)
        {
            value = arg.fromFirstOccurrenceOf ("=", false, false);
            arg = arg.upToFirstOccurrenceOf ("=", false, false);
        }
        // Works on the loop's own i and arg, so it must be called once for an option that has a
        // value: without an inline value, a second call would swallow the following argument too.
        const auto takeValue = [&]() -> juce::String
        {
            if (hasInlineValue)
                return value;
            if (i + 1 >= args.size())
                throw render::Failure { 1, arg + " needs a value" };
            // Taken whatever it looks like, so that negative numbers work: "--trim -6" gives -6
            // and is not read as an unknown option.
            return args[++i];
        };

        if (arg == "--help" || arg == "-h")
            throw render::Failure { 0, usage };
        if (arg == "--version")
            throw render::Failure { 0, "quelm-render " QUELM_VERSION "\n" };
        if (arg == "--quiet")
            options.quiet = true;
        else if (arg == "--offline")
            options.offline = true;
        else if (arg == "--voice-power")
            options.values[ID::voicePower] = choiceValue (arg, takeValue(), ID::voicePowerNames);
        else if (arg == "--force")
            options.force = true;
        else if (arg == "--check")
            options.check = true;
        else if (arg == "--inputs")
            options.list = takeValue();
        else if (arg == "--base")
        {
            // getChildFile returns an absolute path as it is and resolves a relative one against
            // the current folder.
            options.base = here.getChildFile (takeValue());
            if (! options.base->isDirectory())
                throw render::Failure { 2, "no such folder: " + options.base->getFullPathName() };
        }
        else if (arg == "--report")
            options.report = here.getChildFile (takeValue());
        else if (arg == "--missing")
            options.missingList = here.getChildFile (takeValue());
        else if (arg == "--shard")
        {
            try
            {
                std::tie (options.shardK, options.shardN) = render::parseShard (takeValue());
            }
            catch (const render::FarmError& e)
            {
                // Turned into the one exception type the rest of the parser uses, with code and
                // message kept.
                throw render::Failure { e.code, e.message };
            }
        }
        else if (arg == "--block")
            options.blockSize = parseWholeNumber (arg, takeValue(), 1, 65536);
        else if (arg == "--jobs")
            options.jobs = parseWholeNumber (arg, takeValue(), 1, 256);
        else if (arg == "--out-dir")
        {
            // This alone selects renderMany in main; without it a run is one input and one output.
            options.batch = true;
            options.outDir = here.getChildFile (takeValue());
        }
        else if (arg == "--engine")
            options.values[ID::engine] = choiceValue (arg, takeValue(), ID::engineNames);
        else if (auto f = flags.find (arg); f != flags.end())
        {
            const auto text = takeValue();
            if (arg == "--room" && text == "auto")
            {
                // The number and "auto" exclude each other and the later one wins. "--room 0.9
                // --room auto" drops the 0.9 here, and a number after "auto" clears the flag again
                // below.
                options.roomAuto = true;
                options.values.erase (ID::room);
                // Skips the number parsing below, which would refuse the word "auto".
                continue;
            }
            const auto v = f->second.isSwitch ? parseSwitch (text) : parseNumber (text);
            if (! v)
                throw render::Failure { 1, arg + (f->second.isSwitch ? " takes on or off" : " takes a number") + ", not '" + text + "'" };
            options.values[f->second.id] = *v;
            if (arg == "--room")
                options.roomAuto = false;
        }
        else if (arg.startsWith ("-") && arg.length() > 1)
            throw render::Failure { 1, "unknown option " + arg + " (see --help)" };
        else
            positional.add (arg);
    }
    return checked (std::move (options), positional, here);
}

/** The options parsed, checked together: what goes with what, and the inputs and outputs. */
Options checked (Options options, const juce::StringArray& positional, const juce::File& here)
{
    // Comes first and returns, because the rules below are for rendering. Both members tested here
    // are needed by main, which dereferences options.list for a check without testing it again.
    if (options.check)
    {
        if (! options.batch || ! options.list)
            throw render::Failure { 1, "--check needs --out-dir and --inputs: the run's folder and list (see --help)" };
        if (positional.isEmpty())
            throw render::Failure { 1, "--check needs the run's report files (see --help)" };
        options.inputs = positional;
        return options;
    }
    if (options.missingList)
        throw render::Failure { 1, "--missing goes with --check" };
    // The engine counts as classic when it was not given or lies below 0.5. The count is tested
    // before operator[] is used, since that operator would add a missing entry with the value 0.
    if (options.offline && (options.values.count (ID::engine) == 0 || options.values[ID::engine] < 0.5f))
        throw render::Failure { 1, "--offline goes with --engine predict: the classic engine has no offline mode" };
    // Only "learnt" given explicitly is refused with the classic engine; "observed" passes, and so
    // does leaving the option out.
    if (options.values.count (ID::voicePower) != 0 && options.values[ID::voicePower] > 0.5f
        && (options.values.count (ID::engine) == 0 || options.values[ID::engine] < 0.5f))
        throw render::Failure { 1, "--voice-power learnt goes with --engine predict" };
    if (options.list && ! options.batch)
        throw render::Failure { 1, "--inputs goes with --out-dir" };
    if (options.base && ! options.list)
        throw render::Failure { 1, "--base goes with --inputs" };
    if (options.shardN > 1 && ! options.batch)
        throw render::Failure { 1, "--shard goes with --out-dir" };
    if (options.list && ! positional.isEmpty())
        throw render::Failure { 1, "give the inputs either in a list or as arguments, not both" };
    // With a list, positional is empty at this point and so inputs is too; renderMany then reads
    // the list instead.
    if (options.batch)
    {
        if (positional.isEmpty() && ! options.list)
            throw render::Failure { 1, "--out-dir needs at least one input file (see --help)" };
        options.inputs = positional;
        return options;
    }
    if (options.force)
        throw render::Failure { 1, "--force goes with --out-dir (two file names always replace the output)" };
    if (positional.size() != 2)
        throw render::Failure { 1, "expected an input and an output file (see --help)" };
    options.inputs.add (positional[0]);
    options.output = here.getChildFile (positional[1]);
    return options;
}

/** Makes the output folder's last level where missing, as batch tools do; a missing parent is
    more likely a typo than a wish for a tree of new folders. */
void makeOutputFolder (const juce::File& outDir)
{
    // For DIR "a/b", the folder "a" must be there already. renderMany calls this after its own
    // refusals, so a clash of names or an existing output stops the run before a folder is made.
    if (! outDir.isDirectory() && ! outDir.getParentDirectory().isDirectory())
        throw render::Failure { 2, "no such folder: " + outDir.getParentDirectory().getFullPathName() };
    render::makeFolder (outDir);
}

/** Sets the parameters, refusing values outside their ranges. */
void setParameters (core::ParameterValues& parameters, const std::map<juce::String, float>& values)
{
    // Gives a value out of range the status of a usage error, 1. main calls this on a throwaway
    // set of values just to have the check made.
    try
    {
        render::setControls (parameters, values);
    }
    catch (const render::ControlError& e)
    {
        throw render::Failure { 1, e.message };
    }
}

//==============================================================================
std::atomic<bool> reportFailed { false };

// The settings for one render. Both callbacks are called from worker threads: say() takes the
// print lock, and stopRequested reads the signal flag and nothing else.
render::RenderSettings settingsOf (const Options& options)
{
    render::RenderSettings settings;
    settings.values = options.values;
    settings.roomAuto = options.roomAuto;
    settings.offline = options.offline;
    settings.quiet = options.quiet;
    settings.blockSize = options.blockSize;
    settings.say = [] (const juce::String& line) { say (line); };
    settings.stopRequested = [] { return stopSignal != 0; };
    return settings;
}

void addToReport (render::ReportFile& report, const Options& options, const render::Job& job, double secondsTaken)
{
    auto entry = render::reportEntryFor (job, secondsTaken);
    // Left unset for an unsplit run. With K = 2 and N = 5 it reads "2/5".
    if (options.shardN > 1)
        entry.shard = juce::String (options.shardK) + "/" + juce::String (options.shardN);
    // exchange returns the old value, so of several workers whose lines fail, one prints the
    // message. The flag stays set and turns the final status into 2 even when each render
    // succeeded.
    if (! report.add (entry) && ! reportFailed.exchange (true))
        say ("cannot write the report " + options.report->getFullPathName() + " (disk full?); rendering goes on");
}

/** Runs one job, noting its failure instead of throwing; an interruption ends it quietly. */
void runJob (const Options& options, render::Job& job, bool replace, render::ReportFile* report = nullptr)
{
    // Covers the whole job, so the seconds reported include reading and writing as well as
    // processing.
    const auto began = juce::Time::getMillisecondCounterHiRes();
    render::runJob (settingsOf (options), job, replace);
    // An interrupted render has no line: the next run renders it.
    if (report != nullptr && ! (job.failure && job.failure->code == 128))
        addToReport (*report, options, job, (juce::Time::getMillisecondCounterHiRes() - began) / 1000.0);
}

/** Progress on one line of standard error, redrawn in place; only on a terminal, where a person
    watches it, not in a log. */
class ProgressLine
{
public:
    explicit ProgressLine (bool isShown) : shown (isShown) {}

    void show (const juce::String& text)
    {
        // The caller polls many times a second; text that has not changed is not drawn again.
        if (! shown || text == last)
            return;
        const std::scoped_lock lock (printLock);
        // The carriage return goes back to the start of the line and the escape sequence clears to
        // its end, so a shorter text leaves nothing of a longer one behind.
        std::fprintf (stderr, "\rquelm-render: %s\033[K", text.toRawUTF8());
        std::fflush (stderr);
        last = text;
        open = true;
    }

    /** Ends the line so that other messages start on their own. */
    void end()
    {
        // Does nothing when no line is open, so it can be called before each message and again at
        // the end. Clearing last makes the next show() draw even if its text is the same as
        // before.
        if (open)
        {
            const std::scoped_lock lock (printLock);
            std::fprintf (stderr, "\n");
        }
        open = false;
        last.clear();
    }

private:
    const bool shown;
    bool open = false;
    juce::String last;
};

int percentOf (const render::Job& job)
{
    // A finished job counts as 100 even if it failed, so that the total can reach the end. Until
    // then the value stops at 99: 30 of 120 gives 25, and 120 of 120 gives 99 while the file is
    // still being completed.
    if (job.finished)
        return 100;
    const auto expected = job.expected.load();
    // An expected length of 0 means there is nothing to divide by yet, and shows as 0.
    return expected > 0 ? (int) std::min<juce::int64> (99, 100 * job.done.load() / expected) : 0;
}

// Call it after the workers have been joined, as it reads their jobs without a lock. Failure code
// 128 marks a render cut short by the signal. Jobs that did not start, or failed for another
// reason, are in neither count.
int finishInterrupted (const std::vector<std::unique_ptr<render::Job>>& jobs)
{
    int kept = 0, removed = 0;
    for (const auto& job : jobs)
        if (job->finished && ! job->failure)
            ++kept;
        else if (job->failure && job->failure->code == 128)
            ++removed;
    say (juce::String ("interrupted by ") + signalName (stopSignal) + ": " + juce::String (removed) + " unfinished render(s) removed, "
         + juce::String (kept) + " finished output(s) kept");
    // The shell convention for an end by signal: SIGTERM, number 15, gives 143.
    return 128 + stopSignal;
}

int renderOne (const Options& options)
{
    // A list of one, because finishInterrupted takes a list.
    std::vector<std::unique_ptr<render::Job>> jobs;
    jobs.push_back (std::make_unique<render::Job>());
    auto& job = *jobs.front();
    job.input = juce::File::getCurrentWorkingDirectory().getChildFile (options.inputs[0]);
    job.output = options.output;

    std::unique_ptr<render::ReportFile> report;
    if (options.report)
        report = std::make_unique<render::ReportFile> (*options.report);
    // Renders on a second thread so that this one is free to draw the progress. The worker uses
    // job, options and report by reference, so all of them must outlive the join below. The true
    // lets it replace an existing output.
    std::thread worker ([&] { runJob (options, job, true, report.get()); });
    ProgressLine progress (! options.quiet && ::isatty (STDERR_FILENO));
    while (! job.finished)
    {
        // Long files only: a short one is done before a display would help.
        if (job.expected.load() > 20 * 48000 || job.done.load() > 20 * 48000)
            progress.show (juce::String (percentOf (job)).paddedLeft (' ', 3) + " %");
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
    // Needed even though the job is finished: the report line is added after the render returns,
    // and a std::thread destroyed without a join would end the program.
    worker.join();
    progress.end();
    // Tested before the failure, because an interrupted render has a failure of its own and would
    // otherwise be reported as an ordinary error.
    if (stopSignal != 0)
        return finishInterrupted (jobs);
    if (job.failure)
        throw *job.failure;
    return reportFailed ? 2 : 0;
}

int renderMany (const Options& options)
{
    // Every output name decided, and clashes refused, for the whole list before anything starts,
    // so that every shard of it decides alike.
    std::vector<render::ListedInput> all;
    if (options.list)
        all = render::readInputList (*options.list, options.base);
    else
        for (const auto& name : options.inputs)
        {
            // An input given as an argument keeps just its file name, so "a/x.wav" and "b/x.wav"
            // both aim at "x.wav" in the output folder and are refused below.
            const auto input = juce::File::getCurrentWorkingDirectory().getChildFile (name);
            all.push_back ({ input, input.getFileName() });
        }

    std::vector<std::unique_ptr<render::Job>> jobs;
    std::map<juce::String, juce::String> outputs; // output path -> input path
    for (size_t i = 0; i < all.size(); ++i)
    {
        const auto output = render::outputFor (options.outDir, all[i]);
        // emplace leaves an existing entry as it is, so on a clash the message can name both the
        // earlier input and this one.
        const auto [at, isNew] = outputs.emplace (output.getFullPathName(), all[i].input.getFullPathName());
        if (! isNew)
            throw render::Failure {
                1, at->second + " and " + all[i].input.getFullPathName() + " would both be written to " + output.getFullPathName()
            };
        if (output == all[i].input)
            throw render::Failure { 1, all[i].input.getFullPathName() + " would be overwritten by its own output" };
        // Comes after the clash tests, and i is the position in the whole list, so a clash stops
        // each shard and not just the one that holds the file.
        if (! render::inShard (i, options.shardK, options.shardN))
            continue;
        auto job = std::make_unique<render::Job>();
        job->input = all[i].input;
        job->output = output;
        job->fromList = options.list.has_value();
        jobs.push_back (std::move (job));
    }
    // For inputs given as arguments, one existing output refuses the run before anything is
    // rendered. Outputs of a list are left to the job itself, so that a list can be run again.
    if (! options.force && ! options.list)
        for (const auto& job : jobs)
            if (job->output.exists())
                throw render::Failure { 1, job->output.getFullPathName() + " exists already (use --force to replace it)" };
    std::unique_ptr<render::ReportFile> report;
    if (options.report)
        report = std::make_unique<render::ReportFile> (*options.report);
    makeOutputFolder (options.outDir);
    // Happens when a split has more parts than inputs, for example. It is a success, and returning
    // here also keeps the average below from dividing by zero jobs.
    if (jobs.empty())
    {
        say ("shard " + juce::String (options.shardK) + "/" + juce::String (options.shardN) + " of " + juce::String (all.size())
             + " inputs is empty");
        return 0;
    }

    // The next job to hand out, shared by the workers. Each increment is atomic, so no two workers
    // get the same job, and a worker that draws a long file does not hold up the others.
    std::atomic<size_t> next { 0 };
    std::vector<std::thread> workers;
    // More workers than jobs would find nothing to do.
    const auto count = std::min ((size_t) options.jobs, jobs.size());
    for (size_t w = 0; w < count; ++w)
        workers.emplace_back (
            [&]
            {
                // The signal is tested before an index is drawn, so no new file starts after a
                // stop. The jobs vector must not change from here to the join, as the workers
                // index into it without a lock.
                for (size_t i; stopSignal == 0 && (i = next++) < jobs.size();)
                    runJob (options, *jobs[i], options.force, report.get());
            });

    ProgressLine progress (! options.quiet && ::isatty (STDERR_FILENO));
    // The loop below passes over each job again and again; this keeps a failure from being printed
    // more than once.
    std::set<render::Job*> reported;
    // Until every file is done, or a stop signal has come: then the workers end within a block
    // and files not yet started never start.
    for (bool running = true; running && stopSignal == 0;)
    {
        // Assumed done until a job below proves otherwise.
        running = false;
        int finished = 0, percent = 0;
        for (auto& job : jobs)
        {
            // The failure is read after finished has been seen, as the worker may still be writing
            // it before then.
            if (job->finished && job->failure && reported.insert (job.get()).second)
            {
                progress.end();
                say ("failed: " + job->failure->message);
            }
            finished += job->finished ? 1 : 0;
            running = running || ! job->finished;
            percent += percentOf (*job);
        }
        // The mean over files, whatever their lengths: three files at 100, 50 and 0 show 50 %.
        progress.show (juce::String (finished) + " of " + juce::String (jobs.size()) + " files, "
                       + juce::String (percent / (int) jobs.size()) + " %");
        if (running)
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }
    // After a stop signal this is where the unfinished renders are waited for. The counts below
    // read the jobs without a lock, so they must come after it.
    for (auto& w : workers)
        w.join();
    progress.end();
    if (stopSignal != 0)
        return finishInterrupted (jobs);

    int failed = 0, skipped = 0;
    for (auto& job : jobs)
    {
        failed += job->failure ? 1 : 0;
        skipped += job->skipped ? 1 : 0;
    }
    say (juce::String ((int) jobs.size() - failed - skipped) + " rendered, "
         + (skipped > 0 ? juce::String (skipped) + " skipped (their outputs exist), " : juce::String()) + juce::String (failed)
         + " failed");
    // A report that could not be written counts as a failure of the run, though the audio is
    // there.
    return failed == 0 && ! reportFailed ? 0 : 2;
}
} // namespace

int main (int argc, char* argv[])
{
    // Set up before any file is touched, so that an early signal already leads to the orderly
    // ending.
    installSignalHandlers();
    if (const int bad = render::firstArgumentNotUtf8 (argc - 1, argv + 1); bad >= 0)
    {
        std::fprintf (stderr, "quelm-render: argument %d is not UTF-8 text\n", bad + 1);
        return 1;
    }
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    try
    {
        const auto options = parseArguments (args);
        // inputs holds the report files here, and checked() has made sure that the list is there.
        if (options.check)
            return render::checkRun (render::readInputList (*options.list, options.base), options.outDir, options.inputs,
                                     options.missingList);
        {
            core::ParameterValues check; // values out of range are refused before any file is touched
            setParameters (check, options.values);
        }
        return options.batch ? renderMany (options) : renderOne (options);
    }
    catch (const render::FarmError& e)
    {
        say (e.message);
        return e.code;
    }
    catch (const render::Failure& failure)
    {
        // Code 0 is the help or the version, asked for and so sent to standard output without the
        // program's name in front; errors go through say() to standard error.
        if (failure.code == 0)
            std::fprintf (stdout, "%s", failure.message.toRawUTF8());
        else
            say (failure.message);
        return failure.code;
    }
}
