// SPDX-License-Identifier: MIT
// The compiled half of `import quelm`: the renderer's own processing (render/RenderCore.h) over
// numpy arrays. The Python half (quelm/__init__.py) checks and converts what callers pass; here
// every array is float32, two-dimensional as (channels, frames) with any strides, and every
// control already in range. The interpreter's lock is released while audio is processed.

// Python's headers name a type `digit`, which a local in the framework's headers shadows.
#pragma GCC diagnostic ignored "-Wshadow"

#include "dsp/OfflinePrediction.h"
#include "dsp/PredictionEngine.h"
#include "plugin/core/Chain.h"
#include "render/RenderCore.h"
#include "render/RenderFile.h"
#include "render/RoomFromFile.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

namespace py = pybind11;

namespace
{
using Planar = py::array_t<float, 0>; // any strides: read and written through them

render::ControlValues toValues (const std::map<std::string, float>& controls)
{
    render::ControlValues values;
    for (const auto& [id, value] : controls)
        values[juce::String (id)] = value;
    return values;
}

/** Copies frames [from, from + count) of `audio` (channels, frames) into `buffer` from 0. */
void gather (const py::detail::unchecked_reference<float, 2>& audio, juce::int64 from, int count, juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < (int) audio.shape (0); ++c)
    {
        float* to = buffer.getWritePointer (c);
        for (int i = 0; i < count; ++i)
            to[i] = audio ((py::ssize_t) c, (py::ssize_t) (from + i));
    }
}

/** Reads `audio` from the start, as a file is read. */
render::RenderCore::Reader readerOf (const py::detail::unchecked_reference<float, 2>& audio)
{
    auto position = std::make_shared<juce::int64> (0);
    return [audio, position] (juce::AudioBuffer<float>& buffer, int count)
    {
        const auto n = (int) std::min<juce::int64> (count, (juce::int64) audio.shape (1) - *position);
        gather (audio, *position, n, buffer);
        *position += n;
        return n;
    };
}

render::RenderCore::Writer writerInto (py::detail::unchecked_mutable_reference<float, 2>& out, juce::int64& at)
{
    return [&out, &at] (const juce::AudioBuffer<float>& block, int start, int count)
    {
        for (int c = 0; c < block.getNumChannels(); ++c)
        {
            const float* from = block.getReadPointer (c, start);
            for (int i = 0; i < count; ++i)
                out ((py::ssize_t) c, (py::ssize_t) (at + i)) = from[i];
        }
        at += count;
    };
}

constexpr int renderBlock = 512; // as quelm-render's default --block
constexpr int readChunk = 4096;  // frames staged at a time

/** Feeds all of `audio` (channels, frames) to `core`, a chunk at a time. */
void pushAll (render::RenderCore& core, const py::detail::unchecked_reference<float, 2>& in, const render::RenderCore::Writer& write)
{
    juce::AudioBuffer<float> chunk ((int) in.shape (0), readChunk);
    for (juce::int64 pos = 0; pos < (juce::int64) in.shape (1); pos += readChunk)
    {
        const int n = (int) std::min<juce::int64> (readChunk, (juce::int64) in.shape (1) - pos);
        gather (in, pos, n, chunk);
        core.push (chunk.getArrayOfReadPointers(), n, write);
    }
}

/** The whole of `audio` as quelm-render renders a file of it, into `out` (the same shape). */
void renderWhole (const Planar& audio, Planar& out, double rate, const std::map<std::string, float>& controls, bool offline)
{
    const auto in = audio.unchecked<2>();
    auto to = out.mutable_unchecked<2>();
    py::gil_scoped_release unlocked;
    render::RenderCore core (rate, (int) in.shape (0), toValues (controls), renderBlock,
                             offline ? readerOf (in) : render::RenderCore::Reader {});
    juce::int64 at = 0;
    const auto write = writerInto (to, at);
    pushAll (core, in, write);
    core.finish (write);
}

/** Three to eight microphones: the prediction engine alone (no processor, which takes one or
    two channels), every channel predicted jointly from all of them where Link is on, with Focus,
    Room, Start, Listen and the voice power as the processor maps them; the output lined up with
    the input sample for sample. `offline`: the filters learnt from the whole recording first. */
void predictMany (const Planar& audio, Planar& out, double rate, const std::map<std::string, float>& controls, bool offline)
{
    const auto in = audio.unchecked<2>();
    auto to = out.mutable_unchecked<2>();
    const int channels = (int) in.shape (0);
    const auto frames = (juce::int64) in.shape (1);
    py::gil_scoped_release unlocked;
    core::ParameterValues settingsFrom; // the controls' mapping, as the plug-in makes it
    render::setControls (settingsFrom, toValues (controls));
    const auto settings = core::Chain::predictionSettings (settingsFrom.lookup(), rate);
    dsp::PredictionEngine engine;
    engine.prepare (rate, channels, settings);
    constexpr int block = 512;
    juce::AudioBuffer<float> buffer (channels, block);
    std::unique_ptr<dsp::OfflinePrediction> learnt;
    if (offline)
    {
        learnt = std::make_unique<dsp::OfflinePrediction> (rate, channels, settings);
        for (juce::int64 pos = 0; pos < frames; pos += block)
        {
            const int have = (int) std::min<juce::int64> (block, frames - pos);
            gather (in, pos, have, buffer);
            learnt->learn (buffer.getArrayOfReadPointers(), have);
        }
        learnt->finish();
        engine.predictWith (learnt->filters());
        engine.predictJointWith (learnt->jointFilters());
    }
    const juce::int64 latency = dsp::PredictionEngine::latencySamples;
    for (juce::int64 pos = 0; pos < frames + latency; pos += block)
    {
        const int n = (int) std::min<juce::int64> (block, frames + latency - pos);
        const int have = (int) juce::jlimit<juce::int64> (0, n, frames - pos);
        buffer.clear();
        if (have > 0)
            gather (in, pos, have, buffer);
        engine.process (buffer.getArrayOfWritePointers(), channels, n);
        for (int i = 0; i < n; ++i)
        {
            const auto at = pos + i - latency;
            if (at >= 0 && at < frames)
                for (int c = 0; c < channels; ++c)
                    to ((py::ssize_t) c, (py::ssize_t) at) = buffer.getSample (c, i);
        }
    }
}

struct RoomEstimate
{
    std::optional<float> t60;
    std::string why;
    float roomToUse = 0.0f;
    int decays = 0;
};

RoomEstimate estimate (const Planar& audio, double rate)
{
    const auto in = audio.unchecked<2>();
    py::gil_scoped_release unlocked;
    const auto read = readerOf (in);
    const auto e = render::estimateRoom ([&read] (juce::AudioBuffer<float>& buffer) { return read (buffer, buffer.getNumSamples()); }, rate,
                                         (int) in.shape (0));
    return { e.seconds, e.why.toStdString(), e.roomToUse, e.decays };
}

float roomFor (float t60OrGuess, bool confident, bool classic)
{
    render::FileRoomEstimate e;
    if (confident)
        e.seconds = t60OrGuess;
    e.roomToUse = t60OrGuess;
    return render::roomForRender (e, classic);
}

/** A stream: blocks in, what comes out of them (latency removed) back. */
class Stream
{
public:
    Stream (double rate, int channelCount, const std::map<std::string, float>& controls)
        : sampleRate (rate), channels (channelCount), values (toValues (controls))
    {
        restart();
    }

    int latency() const { return core->latency(); }

    void set (const std::map<std::string, float>& controls)
    {
        const auto changed = toValues (controls);
        render::setControls (core->parameters(), changed);
        for (const auto& [id, value] : changed)
            values[id] = value;
    }

    /** The output for `block` (channels, frames): as many frames as are ready. */
    py::array_t<float> process (const Planar& block)
    {
        const auto in = block.unchecked<2>();
        std::vector<std::vector<float>> out ((size_t) channels);
        {
            py::gil_scoped_release unlocked;
            pushAll (*core, in, collect (out));
        }
        return toArray (out);
    }

    /** The rest of the output, then a fresh start with the same controls. */
    py::array_t<float> flush()
    {
        std::vector<std::vector<float>> out ((size_t) channels);
        {
            py::gil_scoped_release unlocked;
            core->finish (collect (out));
            restart();
        }
        return toArray (out);
    }

    void reset()
    {
        py::gil_scoped_release unlocked;
        restart();
    }

private:
    void restart() { core = std::make_unique<render::RenderCore> (sampleRate, channels, values, renderBlock); }

    static render::RenderCore::Writer collect (std::vector<std::vector<float>>& out)
    {
        return [&out] (const juce::AudioBuffer<float>& block, int start, int count)
        {
            for (int c = 0; c < block.getNumChannels(); ++c)
                out[(size_t) c].insert (out[(size_t) c].end(), block.getReadPointer (c, start), block.getReadPointer (c, start) + count);
        };
    }

    py::array_t<float> toArray (const std::vector<std::vector<float>>& out) const
    {
        const auto frames = (py::ssize_t) out[0].size();
        py::array_t<float> result ({ (py::ssize_t) channels, frames });
        auto r = result.mutable_unchecked<2>();
        for (int c = 0; c < channels; ++c)
            std::copy (out[(size_t) c].begin(), out[(size_t) c].end(), r.mutable_data ((py::ssize_t) c, 0));
        return result;
    }

    double sampleRate;
    int channels;
    render::ControlValues values;
    std::unique_ptr<render::RenderCore> core;
};

/** One file as quelm-render renders it: (whether it rendered, the report's line, the warnings). */
py::tuple renderFileOf (const std::string& input, const std::string& output, const std::map<std::string, float>& controls, bool roomAuto,
                        bool offline, bool replace)
{
    std::vector<std::string> warnings;
    std::string line;
    bool rendered = false;
    {
        py::gil_scoped_release unlocked;
        render::RenderSettings settings;
        settings.values = toValues (controls);
        settings.roomAuto = roomAuto;
        settings.offline = offline;
        settings.quiet = true;
        std::mutex lock;
        settings.say = [&] (const juce::String& message)
        {
            const std::scoped_lock held (lock);
            warnings.push_back (message.toStdString());
        };
        render::Job job;
        job.input = juce::File (juce::String::fromUTF8 (input.c_str()));
        job.output = juce::File (juce::String::fromUTF8 (output.c_str()));
        job.fromList = true; // missing folders are made; an existing output is skipped unless replaced
        const auto began = juce::Time::getMillisecondCounterHiRes();
        render::runJob (settings, job, replace);
        line = render::toJsonLine (render::reportEntryFor (job, (juce::Time::getMillisecondCounterHiRes() - began) / 1000.0)).toStdString();
        rendered = ! job.failure && ! job.skipped;
    }
    return py::make_tuple (rendered, line, warnings);
}

/** Runs `f`, turning a refused control into ValueError. */
template <typename F>
auto checked (F&& f) -> decltype (f())
{
    try
    {
        return f();
    }
    catch (const render::ControlError& e)
    {
        throw py::value_error (e.message.toStdString());
    }
}
/** The plug-in's parameters in host order, as the package checks its keywords against them:
    (ID, name, lowest, highest, default, the choices' names or an empty list; switches have the
    choices "Off" and "On"). */
py::list parameterTable()
{
    py::list table;
    for (const auto& p : core::parameterTable)
    {
        py::list choices;
        if (p.kind == core::ParameterEntry::Kind::choice)
            for (int i = 0; i < p.numChoices; ++i)
                choices.append (p.choices[i]);
        else if (p.kind == core::ParameterEntry::Kind::toggle)
            choices = py::list (py::make_tuple ("Off", "On"));
        table.append (py::make_tuple (p.id, p.name, p.start, p.end, p.fromNormalised (p.toNormalised (p.defaultValue)), choices));
    }
    return table;
}
} // namespace

PYBIND11_MODULE (_quelm, m)
{
    m.doc() = "The compiled engines of ZA Quelm; use the quelm package.";
    m.attr ("version") = QUELM_VERSION;
    m.attr ("latency") = core::Chain::latencySamples;
    m.def ("parameters", &parameterTable);

    m.def (
        "render",
        [] (const Planar& audio, Planar& out, double rate, const std::map<std::string, float>& controls, bool offline)
        {
            checked (
                [&]
                {
                    renderWhole (audio, out, rate, controls, offline);
                    return 0;
                });
        },
        py::arg ("audio"), py::arg ("out"), py::arg ("rate"), py::arg ("controls"), py::arg ("offline"));
    m.def (
        "predict_many",
        [] (const Planar& audio, Planar& out, double rate, const std::map<std::string, float>& controls, bool offline)
        {
            checked (
                [&]
                {
                    predictMany (audio, out, rate, controls, offline);
                    return 0;
                });
        },
        py::arg ("audio"), py::arg ("out"), py::arg ("rate"), py::arg ("controls"), py::arg ("offline") = false);
    m.def ("estimate",
           [] (const Planar& audio, double rate)
           {
               const auto e = estimate (audio, rate);
               return py::make_tuple (e.t60 ? py::cast (*e.t60) : py::none(), e.why, e.roomToUse, e.decays);
           });
    m.def ("render_file", &renderFileOf, py::arg ("input"), py::arg ("output"), py::arg ("controls"), py::arg ("room_auto"),
           py::arg ("offline"), py::arg ("replace"));
    m.def (
        "read_input_list",
        [] (const std::string& list, std::optional<std::string> base, const std::string& outDir)
        {
            try
            {
                std::optional<juce::File> baseFolder;
                if (base)
                    baseFolder = juce::File (juce::String::fromUTF8 (base->c_str()));
                const juce::File out (juce::String::fromUTF8 (outDir.c_str()));
                std::vector<std::pair<std::string, std::string>> pairs;
                for (const auto& listed : render::readInputList (juce::String::fromUTF8 (list.c_str()), baseFolder))
                    pairs.emplace_back (listed.input.getFullPathName().toStdString(),
                                        render::outputFor (out, listed).getFullPathName().toStdString());
                return pairs;
            }
            catch (const render::FarmError& e)
            {
                throw py::value_error (e.message.toStdString());
            }
        },
        py::arg ("list"), py::arg ("base"), py::arg ("out_dir"));
    m.def ("room_for", &roomFor, py::arg ("t60_or_guess"), py::arg ("confident"), py::arg ("classic"));

    py::class_<Stream> (m, "Stream")
        .def (py::init ([] (double rate, int channels, const std::map<std::string, float>& controls)
                        { return checked ([&] { return std::make_unique<Stream> (rate, channels, controls); }); }))
        .def_property_readonly ("latency", &Stream::latency)
        .def ("set",
              [] (Stream& s, const std::map<std::string, float>& controls)
              {
                  checked (
                      [&]
                      {
                          s.set (controls);
                          return 0;
                      });
              })
        .def ("process", &Stream::process)
        .def ("flush", &Stream::flush)
        .def ("reset", &Stream::reset);
}
