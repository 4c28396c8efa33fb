// SPDX-License-Identifier: MIT
#include "plugin/core/ParameterTable.h"

#include <algorithm>
#include <iterator>

namespace core
{
float ParameterEntry::toNormalised (float value) const noexcept
{
    const auto r = range();
    return r.convertTo0to1 (r.snapToLegalValue (value));
}

float ParameterEntry::fromNormalised (float normalised) const noexcept
{
    const auto r = range();
    return r.snapToLegalValue (r.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, normalised)));
}

const ParameterEntry* findParameter (std::string_view id) noexcept
{
    const auto p = std::find_if (parameterTable.begin(), parameterTable.end(), [id] (const ParameterEntry& s) { return s.id == id; });
    return p == parameterTable.end() ? nullptr : &*p;
}

namespace
{
size_t indexOf (const ParameterEntry& parameter) noexcept { return (size_t) (&parameter - parameterTable.data()); }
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

void ParameterValues::set (const ParameterEntry& parameter, float value) noexcept
{
    // A host hands the parameter the value's normalised form; a switch keeps that as it came, a
    // number or a choice the value it maps back to; the processor reads what the parameter
    // reports, mapped back again.
    const auto normalised = parameter.range().convertTo0to1 (value);
    const auto i = indexOf (parameter);
    if (parameter.kind == ParameterEntry::Kind::toggle)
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
    return p->range().convertFrom0to1 (p->kind == ParameterEntry::Kind::toggle ? v : p->toNormalised (v));
}
} // namespace core
