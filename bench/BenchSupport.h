// SPDX-License-Identifier: MIT
#pragma once

#include <map>
#include <string>

namespace bench
{
/** Benchmark name -> the benchmark it is reported against. */
inline std::map<std::string, std::string>& baselines()
{
    static std::map<std::string, std::string> map;
    return map;
}

struct Baseline
{
    Baseline (std::string name, std::string against) { baselines()[std::move (name)] = std::move (against); }
};
} // namespace bench
