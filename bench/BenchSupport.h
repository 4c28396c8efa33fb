// SPDX-License-Identifier: MIT
#pragma once

#include <map>
#include <string>

namespace bench
{
/** Both benchmarks process 512-sample blocks, 94 to a second of 48 kHz audio (48128 samples). */
constexpr int block = 512;
constexpr int blocksPerSecond = 94;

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
