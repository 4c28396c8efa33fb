// SPDX-License-Identifier: MIT
// quelm-parameter-table FILE: writes the parameter table as CMake to FILE, for the build steps
// that describe the parameters to hosts (the LV2 metadata). Built and run by the build; not
// installed.

#include "plugin/core/ParameterTable.h"

#include <fstream>
#include <string>
#include <string_view>

namespace
{
/** A unit as the LV2 units vocabulary names it. */
const char* lv2Unit (std::string_view unit)
{
    if (unit == "%")
        return "pc";
    if (unit == "dB")
        return "db";
    if (unit == "s" || unit == "ms")
        return unit == "s" ? "s" : "ms";
    return "";
}

const char* kindName (core::ParameterEntry::Kind kind)
{
    switch (kind)
    {
        case core::ParameterEntry::Kind::toggle:
            return "toggle";
        case core::ParameterEntry::Kind::choice:
            return "choice";
        case core::ParameterEntry::Kind::number:
            break;
    }
    return "number";
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
        return 1;
    std::ofstream out (argv[1]);
    std::string ids;
    for (const auto& p : core::parameterTable)
    {
        const std::string id = p.id, prefix = "set(QUELM_PARAMETER_" + id;
        ids += (ids.empty() ? "" : " ") + id;
        std::string choices;
        for (int i = 0; i < p.numChoices; ++i)
            choices += std::string (i == 0 ? "" : ";") + p.choices[i];
        out << prefix << "_NAME \"" << p.name << "\")\n"
            << prefix << "_KIND " << kindName (p.kind) << ")\n"
            << prefix << "_UNIT \"" << lv2Unit (p.unit) << "\")\n"
            << prefix << "_DEFAULT " << p.defaultValue << ")\n"
            << prefix << "_CHOICES \"" << choices << "\")\n";
    }
    out << "set(QUELM_PARAMETER_IDS " << ids << ")\n";
    return out.good() ? 0 : 1;
}
