// SPDX-License-Identifier: MIT
#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <string_view>

/** Parameter IDs. Hosts store parameters by a hash of these strings, so they never change. */
namespace ID
{
inline constexpr const char* amount = "amount";
inline constexpr const char* room = "room";
inline constexpr const char* start = "start";
inline constexpr const char* trim = "trim";
inline constexpr const char* listen = "listen";
inline constexpr const char* inGain = "inGain";
inline constexpr const char* gainMatch = "gainMatch";
inline constexpr const char* bypass = "bypass";
/** Which engine takes the room out: 0 the classic one (the default), 1 the prediction engine. */
inline constexpr const char* engine = "engine";
/** Stereo, with the prediction engine: each channel predicted from both channels' past (on, the
    default) or each from its own (off). A state block from before it had any plays apart. */
inline constexpr const char* link = "link";
/** With the prediction engine: each frame weighted by the power heard (0, "Observed") or by the
    voice's power as a small network trained on voices in rooms estimates it (1, "Learnt", the
    default). A state block from before it had any weights by the power heard. */
inline constexpr const char* voicePower = "voicePower";

/** The first eight IDs in the host's parameter order. A state block that lacks one of them keeps
    its current value; the engine, which came later, comes last, and a block from before it had
    any says the classic engine; Link, later still, comes after it, and the voice power last. */
inline constexpr const char* all[] = { amount, room, start, trim, listen, inGain, gainMatch, bypass };

/** Version hint of every parameter but the later three, of the engine, of Link and of the voice power. */
inline constexpr int version = 1, engineVersion = 2, linkVersion = 3, voicePowerVersion = 4;

/** The engine choice's names, in the order of its values, as the editor and the host show them. */
inline constexpr const char* engineNames[] = { "Classic", "Predict" };
/** The voice power's names, in the order of its values. */
inline constexpr const char* voicePowerNames[] = { "Observed", "Learnt" };
/** A new instance's voice power: on the voices no setting was tuned on, the learnt power does
    better than the power heard on every measure in every room measured (docs/engines.md). */
inline constexpr int voicePowerDefault = 1;
} // namespace ID

/** namespace core: the processor's work without a host or a window. The parameters as a table,
    their values where no host holds them, and the chain of gain stage and engines. */
namespace core
{
/** One parameter, as hosts see it: the table the processor's parameters, the LV2 ports, the
    renderer's and the module's controls are made from. */
struct ParameterEntry
{
    enum class Kind
    {
        number, // a float in [start, end], `interval` apart, `skew` as the framework's ranges take it
        toggle, // off 0, on 1
        choice  // the index of one of `choices`
    };

    const char* id;
    const char* name;
    Kind kind;
    float start, end, interval, skew;
    float defaultValue;
    const char* unit; // numbers only
    int versionHint;
    const char* const* choices = nullptr;
    int numChoices = 0;

    /** The range the framework's parameter of this kind has. */
    juce::NormalisableRange<float> range() const noexcept { return { start, end, interval, skew }; }
    /** A value to the host's 0..1 and back, as the framework's parameters convert (snapped to the interval). */
    float toNormalised (float value) const noexcept;
    float fromNormalised (float normalised) const noexcept;
};

namespace parameterKinds
{
using Kind = ParameterEntry::Kind;

constexpr ParameterEntry number (const char* id, const char* name, float start, float end, float interval, float skew, float def,
                                 const char* unit)
{
    return { id, name, Kind::number, start, end, interval, skew, def, unit, ID::version };
}

constexpr ParameterEntry toggle (const char* id, const char* name, bool def, int versionHint = ID::version)
{
    return { id, name, Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, def ? 1.0f : 0.0f, "", versionHint };
}

template <size_t n>
constexpr ParameterEntry choice (const char* id, const char* name, const char* const (&names)[n], int def, int versionHint)
{
    return { id, name, Kind::choice, 0.0f, (float) (n - 1), 1.0f, 1.0f, (float) def, "", versionHint, names, (int) n };
}
} // namespace parameterKinds

/** The parameters in host order. */
inline constexpr std::array<ParameterEntry, 11> parameterTable {
    parameterKinds::number (ID::amount, "Focus", 0.0f, 100.0f, 0.1f, 1.0f, 50.0f, "%"),
    // A skew below 1 gives short rooms, where voices usually sit, more travel.
    parameterKinds::number (ID::room, "Room", 0.2f, 3.0f, 0.01f, 0.6f, 0.7f, "s"),
    parameterKinds::number (ID::start, "Start", 20.0f, 300.0f, 1.0f, 1.0f, 130.0f, "ms"),
    parameterKinds::number (ID::trim, "Output", -12.0f, 12.0f, 0.1f, 1.0f, 0.0f, "dB"),
    parameterKinds::toggle (ID::listen, "Listen", false),
    parameterKinds::number (ID::inGain, "Input Gain", -24.0f, 24.0f, 0.1f, 1.0f, 0.0f, "dB"),
    parameterKinds::toggle (ID::gainMatch, "Gain Match", false),
    parameterKinds::toggle (ID::bypass, "Bypass", false),
    parameterKinds::choice (ID::engine, "Engine", ID::engineNames, 0, ID::engineVersion),
    parameterKinds::toggle (ID::link, "Link", true, ID::linkVersion),
    parameterKinds::choice (ID::voicePower, "Voice Power", ID::voicePowerNames, ID::voicePowerDefault, ID::voicePowerVersion),
};

/** The entry for `id`, or null. */
const ParameterEntry* findParameter (std::string_view id) noexcept;

/** Where the chain reads a parameter's value from (as the host holds it); null: absent. Called
    while the chain is made, never on the audio thread. */
using ParameterLookup = std::function<std::atomic<float>*(const char* id)>;

/** The parameters' values where no host holds them (the renderer, the module): what the
    processor's parameters would hold after the same calls, to the bit, so that a render equals
    the plug-in. Set on one thread; the chain reads them on another without locks. */
class ParameterValues
{
public:
    /** Every parameter at its default, as a new instance holds it. */
    ParameterValues();

    /** As a host sets `value`, in the parameter's units (within its range: callers check). */
    void set (const ParameterEntry& parameter, float value) noexcept;

    /** The value the processor reads; null for an ID not in the table. */
    std::atomic<float>* find (const char* id) noexcept;
    /** The value the parameter reports, in its units (as a host reads it back). */
    float reported (const char* id) const noexcept;

    ParameterLookup lookup() noexcept
    {
        return [this] (const char* id) { return find (id); };
    }

private:
    std::array<std::atomic<float>, parameterTable.size()> held;
    std::array<float, parameterTable.size()> own {};
};
} // namespace core
