// SPDX-License-Identifier: MIT
#include "plugin/core/ParameterTable.h"

#include <algorithm>
#include <iterator>

namespace core
{
namespace
{
using Kind = ParameterSpec::Kind;

constexpr ParameterSpec number (const char* id, const char* name, float start, float end, float interval, float skew, float def,
                                const char* unit)
{
    return { id, name, Kind::number, start, end, interval, skew, def, unit, ID::version };
}

constexpr ParameterSpec toggle (const char* id, const char* name, bool def, int versionHint = ID::version)
{
    return { id, name, Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, def ? 1.0f : 0.0f, "", versionHint };
}

template <size_t n>
constexpr ParameterSpec choice (const char* id, const char* name, const char* const (&names)[n], int def, int versionHint)
{
    return { id, name, Kind::choice, 0.0f, (float) (n - 1), 1.0f, 1.0f, (float) def, "", versionHint, names, (int) n };
}
} // namespace

const std::array<ParameterSpec, 11> parameterTable {
    number (ID::amount, "Focus", 0.0f, 100.0f, 0.1f, 1.0f, 50.0f, "%"),
    // A skew below 1 gives short rooms, where voices usually sit, more travel.
    number (ID::room, "Room", 0.2f, 3.0f, 0.01f, 0.6f, 0.7f, "s"),
    number (ID::start, "Start", 20.0f, 300.0f, 1.0f, 1.0f, 130.0f, "ms"),
    number (ID::trim, "Output", -12.0f, 12.0f, 0.1f, 1.0f, 0.0f, "dB"),
    toggle (ID::listen, "Listen", false),
    number (ID::inGain, "Input Gain", -24.0f, 24.0f, 0.1f, 1.0f, 0.0f, "dB"),
    toggle (ID::gainMatch, "Gain Match", false),
    toggle (ID::bypass, "Bypass", false),
    choice (ID::engine, "Engine", ID::engineNames, 0, ID::engineVersion),
    toggle (ID::link, "Link", true, ID::linkVersion),
    choice (ID::voicePower, "Voice Power", ID::voicePowerNames, ID::voicePowerDefault, ID::voicePowerVersion),
};

float ParameterSpec::toNormalised (float value) const noexcept
{
    const auto r = range();
    return r.convertTo0to1 (r.snapToLegalValue (value));
}

float ParameterSpec::fromNormalised (float normalised) const noexcept
{
    const auto r = range();
    return r.snapToLegalValue (r.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, normalised)));
}

const ParameterSpec* findParameter (std::string_view id) noexcept
{
    const auto p = std::find_if (parameterTable.begin(), parameterTable.end(), [id] (const ParameterSpec& s) { return s.id == id; });
    return p == parameterTable.end() ? nullptr : &*p;
}

namespace
{
size_t indexOf (const ParameterSpec& parameter) noexcept { return (size_t) (&parameter - parameterTable.data()); }
} // namespace

ParameterValues::ParameterValues()
{
    // The framework's parameters start at their default, and the value the processor reads at
    // the default's normalised value mapped back without snapping.
    for (const auto& p : parameterTable)
    {
        own[indexOf (p)] = p.defaultValue;
        held[indexOf (p)].store (p.range().convertFrom0to1 (p.toNormalised (p.defaultValue)));
    }
}

void ParameterValues::set (const ParameterSpec& parameter, float value) noexcept
{
    // A host hands the parameter the value's normalised form; a switch keeps that as it came, a
    // number or a choice the value it maps back to; the processor reads what the parameter
    // reports, mapped back again.
    const auto normalised = parameter.range().convertTo0to1 (value);
    const auto i = indexOf (parameter);
    if (parameter.kind == ParameterSpec::Kind::toggle)
    {
        own[i] = normalised;
        held[i].store (parameter.fromNormalised (normalised));
        return;
    }
    own[i] = parameter.fromNormalised (normalised);
    held[i].store (parameter.fromNormalised (parameter.toNormalised (own[i])));
}

std::atomic<float>* ParameterValues::find (const char* id) noexcept
{
    const auto* p = findParameter (id);
    return p == nullptr ? nullptr : &held[indexOf (*p)];
}

float ParameterValues::reported (const char* id) const noexcept
{
    const auto* p = findParameter (id);
    if (p == nullptr)
        return 0.0f;
    const auto v = own[indexOf (*p)];
    return p->range().convertFrom0to1 (p->kind == ParameterSpec::Kind::toggle ? v : p->toNormalised (v));
}
} // namespace core
