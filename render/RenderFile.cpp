// SPDX-License-Identifier: MIT
#include "RenderFile.h"

#include "RenderInput.h"
#include "RoomFromFile.h"
#include "family/TruePeak.h"
#include "plugin/core/ParameterTable.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace render
{

namespace
{
/** The file stream under a writer, remembering any failed write or flush: the framework's writers
    flush and close their stream when destroyed, where a failure would otherwise go unseen. */
class CheckedFileStream final : public juce::OutputStream
{
public:
    // An open that fails is noted in the flag at once, so renderFile can test `writeFailed`
    // straight after construction. The flag is held by reference and has to outlive the stream.
    CheckedFileStream (const juce::File& file, std::atomic<bool>& failedFlag) : out (file), failed (failedFlag) { note (out.openedOk()); }
    // Flushes while the result can still be noted: `out` is destroyed after this body, and a
    // failure there would reach no one.
    ~CheckedFileStream() override { flush(); }

    void flush() override
    {
        out.flush();
        note (out.getStatus().wasOk());
    }
    juce::int64 getPosition() override { return out.getPosition(); }
    bool setPosition (juce::int64 position) override { return note (out.setPosition (position)); }
    bool write (const void* data, size_t bytes) override { return note (out.write (data, bytes)); }

private:
    // Only ever sets the flag: a later write that succeeds must not hide an earlier one that
    // failed.
    bool note (bool ok)
    {
        if (! ok)
            failed = true;
        return ok;
    }

    juce::FileOutputStream out;
    std::atomic<bool>& failed;
};

/** The temporary file a render writes, in the output's folder so the final rename is atomic.
    Removed unless committed, whatever ends the render. */
class PartialOutput
{
public:
    // An output "a.wav" in process 4711 gives "a.wav.quelm-partial-4711-0", then "-1" for the
    // next. The process number keeps tasks apart and the shared counter keeps threads apart. If
    // the name is taken all the same, O_EXCL makes the open fail instead of sharing the file.
    explicit PartialOutput (const juce::File& output)
        : target (output), file (output.getSiblingFile (output.getFileName() + ".quelm-partial-" + juce::String (::getpid()) + "-"
                                                        + juce::String (counter++)))
    {
        // Created here and only here: never a folder on the way, never over an existing file.
        const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0)
            throw Failure { 2, "cannot write " + target.getFullPathName() + ": " + juce::String (std::strerror (errno)) };
        ::close (fd);
    }

    // Does not run when the constructor throws, so a file that already bore the temporary name is
    // left alone.
    ~PartialOutput()
    {
        if (! committed)
            file.deleteFile();
    }

    /** Moves the finished file into place; never replaces an existing output unless `replace`. */
    void commit (bool replace)
    {
        // `rename` replaces an existing target without asking, so this test has to come before it.
        // The one in runJob was made before the render, which may have taken long.
        if (! replace && target.exists())
            throw Failure { 2, target.getFullPathName() + " exists already (use --force to replace it)" };
        if (std::rename (file.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
            throw Failure { 2, "cannot write " + target.getFullPathName() + ": " + juce::String (std::strerror (errno)) };
        // Set only after the rename has succeeded; until then the destructor still has a temporary
        // file to remove.
        committed = true;
    }

    const juce::File target, file;
    std::atomic<bool> writeFailed { false };

private:
    static inline std::atomic<int> counter { 0 };
    bool committed = false;
};

} // namespace

/** Makes `folder` where missing. Made at the same moment by another render (a thread here, a task
    elsewhere) is fine; a file of that name is not. */
void makeFolder (const juce::File& folder)
{
    if (! folder.isDirectory() && ! folder.createDirectory() && ! folder.isDirectory())
        throw Failure { 2, "cannot make the folder " + folder.getFullPathName() };
}

namespace
{
/** The job's input, opened and checked against the output it is to give. */
std::unique_ptr<RenderInput> openInput (const RenderSettings& options, const Job& job)
{
    if (options.offline)
    {
        // A pipe or a device gives its samples once: a second reading would take them from the
        // render's own.
        struct stat status
        {
        };
        // `stat` follows links, so a link to a regular file passes.
        if (::stat (job.input.getFullPathName().toRawUTF8(), &status) != 0 || ! S_ISREG (status.st_mode))
            throw Failure { 2, job.input.getFullPathName() + ": --offline reads the file twice, and this is not a regular file", true };
    }
    juce::StringArray warnings;
    std::unique_ptr<RenderInput> input;
    try
    {
        input = RenderInput::open (job.input, warnings);
    }
    catch (const InputError& e)
    {
        throw Failure { 2, e.message, true };
    }
    // Reached only when the input opened. If `open` throws, the warnings gathered so far are
    // dropped and the failure's message stands alone.
    for (const auto& w : warnings)
        options.say ("warning: " + w);

    const auto format = input->createFormat();
    // The format comes from the file's content, not its name: a FLAC stream named "x.wav" needs an
    // output ending in ".flac". Letter case does not matter.
    if (! format->getFileExtensions().contains (job.output.getFileExtension(), true))
        throw Failure { 1,
                        "the output must be a " + format->getFormatName() + " like the input (extension "
                            + format->getFileExtensions().joinIntoString (" or ") + ")",
                        true };
    // Matters most with `replace`, where the final rename would put the render in the input's
    // place. `refused` stays false, so the report calls this "failed".
    if (job.output == job.input)
        throw Failure { 1, "the output must not overwrite the input" };

    return input;
}

/** The controls for the job: the settings', with Room estimated from the file where asked. */
ControlValues controlsFor (const RenderSettings& options, Job& job)
{
    // A copy, because the settings are shared between jobs: the Room estimated for one file must
    // not carry over to the next.
    auto values = options.values;
    if (options.roomAuto)
    {
        const bool classic = choosesClassic (values);
        try
        {
            const auto estimate = estimateRoom (job.input);
            job.roomEstimated = true;
            // An estimate without `seconds` still yields a Room to render with, but is reported as
            // not trusted.
            job.roomTrusted = estimate.seconds.has_value();
            const float room = roomForRender (estimate, classic);
            // `quiet` silences only the message about a sure estimate; the warning below is given
            // regardless.
            if (estimate.seconds)
            {
                if (! options.quiet)
                    options.say (job.input.getFileName() + ": Room " + juce::String (room, 2) + " s, estimated from the recording"
                                 + (classic ? " (the room's T60 " + juce::String (*estimate.seconds, 2) + " s)" : juce::String()));
            }
            else
            {
                options.say ("warning: " + job.input.getFileName() + ": too little decaying sound to be sure of the room (" + estimate.why
                             + "); rendering with Room " + juce::String (room, 2) + " s");
            }
            values[ID::room] = room;
        }
        catch (const InputError& e)
        {
            throw Failure { 2, e.message, true };
        }
    }

    return values;
}
} // namespace

// Input, estimate and controls are checked before any folder or partial file is made, so a refusal
// there leaves nothing on disk. The order of the locals matters too: `partial` is declared before
// `stream` and `writer`, so when an exception unwinds, the writer closes first, while the flag it
// reports to still exists, and the file is deleted after that.
void renderFile (const RenderSettings& options, Job& job, bool replace)
{
    auto input = openInput (options, job);
    const auto format = input->createFormat();
    const int channels = input->channels;
    auto values = controlsFor (options, job);

    // Offline: a second reading of the file runs ahead of the render and teaches the filters the
    // render predicts with.
    std::unique_ptr<RenderInput> ahead;
    RenderCore::Reader readAhead;
    if (options.offline)
    {
        // Filled but not shown: openInput has already passed on the same warnings.
        juce::StringArray sameWarningsAgain;
        ahead = RenderInput::open (job.input, sameWarningsAgain);
        // Captures `ahead` by reference, so `ahead` has to outlive the core that calls this. It
        // does, being declared before `core`.
        readAhead = [&ahead, &job] (juce::AudioBuffer<float>& buffer, int count)
        {
            // Turned into a Failure here because runJob catches Failure and Interrupted, not
            // InputError.
            try
            {
                return ahead->read (buffer, 0, count);
            }
            catch (const InputError& e)
            {
                throw Failure { 2, job.input.getFullPathName() + ": " + e.message, true };
            }
        };
    }
    const auto rate = input->sampleRate;
    std::unique_ptr<RenderCore> core;
    try
    {
        core = std::make_unique<RenderCore> (rate, channels, values, options.blockSize, readAhead);
    }
    catch (const ControlError& e)
    {
        throw Failure { 2, e.message, true };
    }
    // Taken from the core and not from `values`, so the report has a Room whether it was set,
    // estimated or left alone.
    job.room = core->parameters().reported (ID::room);

    // For a job outside a list a missing folder is an error, which PartialOutput's open reports.
    if (job.fromList)
        makeFolder (job.output.getParentDirectory());
    PartialOutput partial (job.output);
    auto stream = std::make_unique<CheckedFileStream> (partial.file, partial.writeFailed);
    if (partial.writeFailed)
        throw Failure { 2, "cannot write " + job.output.getFullPathName() };
    auto writer = input->createOutput (std::move (stream));
    if (writer == nullptr)
        throw Failure { 2,
                        "cannot write " + format->getFormatName() + " at " + juce::String (rate) + " Hz, "
                            + juce::String (input->bitsPerSample) + " bits" };

    // -1 where the input cannot tell its length. `expected` and `done` are atomic, so another
    // thread can follow the progress.
    job.expected = input->expectedLength;
    const int block = options.blockSize;
    juce::AudioBuffer<float> buffer (channels, block);
    std::vector<family::TruePeak> truePeak ((size_t) channels);
    float peak = 0.0f;
    // Handed to the core, which calls it with each stretch of output. The flag is tested beside
    // the writer's own result because a failed flush may show only there. The peak is measured on
    // the samples as they go out.
    const auto write = [&] (const juce::AudioBuffer<float>& out, int start, int count)
    {
        if (! writer->write (out, start, count) || partial.writeFailed)
            throw Failure { 2, "write error in " + job.output.getFullPathName() + " (disk full or a size limit?)" };
        for (int c = 0; c < channels; ++c)
            peak = std::max (peak, truePeak[(size_t) c].processBlock (out.getReadPointer (c, start), count));
    };
    juce::int64 read = 0;
    for (;;)
    {
        if (options.stopRequested())
            throw Interrupted {};
        int r = 0;
        try
        {
            r = input->read (buffer, 0, block);
        }
        catch (const InputError& e)
        {
            throw Failure { 2, job.input.getFullPathName() + ": " + e.message, true };
        }
        // Only zero ends the input; a block shorter than asked for is processed like the others.
        if (r == 0)
            break;
        core->push (buffer.getArrayOfReadPointers(), r, write);
        read += r;
        job.done = core->samplesOut();
    }
    // The loop can end without seeing a stop asked for during the last read, so it is looked for
    // once more before the tail is written.
    if (options.stopRequested())
        throw Interrupted {};
    core->finish (write);
    // In the loop `done` followed the samples out of the core; now it ends at the number of frames
    // read.
    job.done = read;

    // A short stream is a warning, not a failure: one that claims 48000 frames and holds 47000
    // gives 47000.
    if (input->claimedLength > read)
        options.say ("warning: " + job.input.getFullPathName() + ": the stream claims " + juce::String (input->claimedLength)
                     + " frames but holds " + juce::String (read) + "; rendered those");
    // The order counts: `finish` completes the file, `reset` flushes and closes it, and only then
    // does the flag tell whether every byte was written. Committing earlier could move a truncated
    // file into place.
    const bool finished = writer->finish();
    writer.reset(); // closes the stream
    if (! finished || partial.writeFailed)
        throw Failure { 2, "write error in " + job.output.getFullPathName() + " (disk full or a size limit?)" };
    partial.commit (replace);

    // The interpolator trails the newest sample: silence brings out the last samples' peaks.
    const std::array<float, 32> silence {};
    for (auto& meter : truePeak)
        peak = std::max (peak, meter.processBlock (silence.data(), (int) silence.size()));
    // A peak of 0.5 gives about -6.02 dB; a silent output gives minus infinity.
    job.truePeakDb = peak > 0.0f ? 20.0 * std::log10 ((double) peak) : -std::numeric_limits<double>::infinity();
    job.audioSeconds = (double) read / rate;
}

void runJob (const RenderSettings& settings, Job& job, bool replace)
{
    try
    {
        // Tested before the input is opened, so a skipped entry costs no decoding and its input is
        // not checked.
        if (job.fromList && ! replace && job.output.exists())
            job.skipped = true;
        else
            renderFile (settings, job, replace);
    }
    catch (const Failure& f)
    {
        job.failure = f;
    }
    catch (const Interrupted&)
    {
        job.failure = Failure { 128, "interrupted" };
    }
    // Set last, after failures and interruptions too: a thread that sees it true can then read the
    // job's plain fields.
    job.finished = true;
}

ReportEntry reportEntryFor (const Job& job, double secondsTaken)
{
    ReportEntry entry;
    entry.input = job.input;
    entry.output = job.output;
    // An interrupted job counts as "failed", since its Failure leaves `refused` false.
    entry.status = job.skipped ? "skipped" : ! job.failure ? "rendered" : job.failure->refused ? "refused" : "failed";
    if (job.skipped)
        entry.reason = "the output exists already";
    else if (job.failure)
        entry.reason = job.failure->message;
    // A job can fail after its Room was already known, so the figures are copied only for a
    // finished render and stay empty otherwise.
    if (! job.skipped && ! job.failure)
    {
        entry.audioSeconds = job.audioSeconds;
        entry.room = job.room;
        entry.roomEstimated = job.roomEstimated;
        entry.roomTrusted = job.roomTrusted;
        entry.truePeakDb = job.truePeakDb;
    }
    entry.secondsTaken = secondsTaken;
    return entry;
}
} // namespace render
