// SPDX-License-Identifier: MIT
// libFuzzer: the LV2 plug-in's state path as a host drives it, the built bundle loaded from disk
// through the LV2 C API. One input is a session as a host may hold it, damaged anywhere: the
// state string (the client's base64 text or any bytes, of the type it claims), the mark that the
// host stored the control ports' values, the program key, and the port values as the host
// restores them, before or after the state, in any order, non-finite ones among them.
// Nothing may crash, hang or leak; the audio stays finite; and the state the plug-in then saves,
// restored again, saves the same.

#include "FuzzSupport.h"
#include "tests/Lv2CHost.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <map>
#include <string>
#include <vector>

namespace
{
constexpr int blockLength = 256;
constexpr uint32_t controlCount = 10, firstControl = 7; // the mono plug-in: 2 audio, 5 of the client's

using lv2host::Uris;
using Stored = lv2host::Session;

/** The input, read from the front; past its end, zeros. */
struct Reader
{
    const std::uint8_t* data;
    size_t size, at = 0;
    std::uint8_t byte() { return at < size ? data[at++] : 0; }
    float number()
    {
        std::array<std::uint8_t, 4> b { byte(), byte(), byte(), byte() };
        float f;
        std::memcpy (&f, b.data(), sizeof f);
        return f;
    }
    std::vector<std::uint8_t> rest() { return { data + std::min (at, size), data + size }; }
};

std::string base64 (const std::vector<std::uint8_t>& bytes)
{
    // The framework's own alphabet and layout (the client writes and reads this form).
    static const char* digits = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
    std::string out = std::to_string (bytes.size()) + ".";
    size_t bit = 0;
    const size_t bits = bytes.size() * 8;
    while (bit < bits)
    {
        int v = 0;
        for (int k = 0; k < 6 && bit + (size_t) k < bits; ++k)
            if ((bytes[(bit + (size_t) k) / 8] >> ((bit + (size_t) k) % 8)) & 1)
                v |= 1 << k;
        out += digits[v];
        bit += 6;
    }
    return out;
}

struct Plugin
{
    Uris uris;
    LV2_URID_Map map { &uris, Uris::map };
    std::int32_t maxBlock = blockLength;
    std::array<LV2_Options_Option, 2> options {};
    LV2_Feature mapFeature { LV2_URID__map, &map }, optionsFeature { LV2_OPTIONS__options, nullptr },
        bounded { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    std::array<const LV2_Feature*, 4> features { &mapFeature, &optionsFeature, &bounded, nullptr };
    const LV2_Descriptor* descriptor = nullptr;
    const LV2_State_Interface* state = nullptr;
    LV2_Handle instance = nullptr;
    std::vector<float> in = std::vector<float> (blockLength), out = std::vector<float> (blockLength);
    alignas (8) std::array<std::uint8_t, 8192> atomIn {}, atomOut {};
    float latency = 0.0f, freeWheeling = 0.0f, enabled = 1.0f;
    std::array<float, controlCount> controls {};
    uint32_t stateKey = 0, programKey = 0, markKey = 0, stringType = 0, intType = 0, chunkType = 0, sequenceType = 0;
    Stored fresh;
    unsigned noiseSeed = 1;

    bool open()
    {
        void* library = dlopen (QUELM_LV2_BINARY, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
        {
            std::fprintf (stderr, "cannot load %s: %s\n", QUELM_LV2_BINARY, dlerror());
            return false;
        }
        using Entry = const LV2_Descriptor* (*) (uint32_t);
        descriptor = reinterpret_cast<Entry> (dlsym (library, "lv2_descriptor")) (0);
        options[0] = { LV2_OPTIONS_INSTANCE,
                       0,
                       Uris::map (&uris, LV2_BUF_SIZE__maxBlockLength),
                       sizeof (maxBlock),
                       Uris::map (&uris, LV2_ATOM__Int),
                       &maxBlock };
        options[1] = { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr };
        optionsFeature.data = options.data();
        const std::string uri = descriptor->URI;
        stateKey = Uris::map (&uris, (uri + ":StateString").c_str()); // the client names its keys so
        programKey = Uris::map (&uris, (uri + ":Program").c_str());
        markKey = Uris::map (&uris, "https://zarnet.audio/plugins/quelm#portsStored");
        stringType = Uris::map (&uris, LV2_ATOM__String);
        intType = Uris::map (&uris, LV2_ATOM__Int);
        chunkType = Uris::map (&uris, LV2_ATOM__Chunk);
        sequenceType = Uris::map (&uris, LV2_ATOM__Sequence);
        instance = descriptor->instantiate (descriptor, 48000.0, QUELM_LV2_BUNDLE, features.data());
        state = static_cast<const LV2_State_Interface*> (descriptor->extension_data (LV2_STATE__interface));
        if (instance == nullptr || state == nullptr)
            return false;
        descriptor->connect_port (instance, 0, in.data());
        descriptor->connect_port (instance, 1, out.data());
        descriptor->connect_port (instance, 2, atomIn.data());
        descriptor->connect_port (instance, 3, atomOut.data());
        descriptor->connect_port (instance, 4, &latency);
        descriptor->connect_port (instance, 5, &freeWheeling);
        descriptor->connect_port (instance, 6, &enabled);
        for (uint32_t i = 0; i < controlCount; ++i)
            descriptor->connect_port (instance, firstControl + i, &controls[i]);
        descriptor->activate (instance);
        defaults();
        run();
        save (fresh);
        return true;
    }

    void defaults() { controls = { 50.0f, 0.7f, 130.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f }; }

    void run()
    {
        for (auto& x : in)
        {
            noiseSeed = noiseSeed * 1664525u + 1013904223u;
            x = 0.3f * ((float) (noiseSeed >> 8) / 8388608.0f - 1.0f);
        }
        auto* inHeader = reinterpret_cast<LV2_Atom_Sequence*> (atomIn.data());
        inHeader->atom = { sizeof (LV2_Atom_Sequence_Body), sequenceType };
        inHeader->body = { 0, 0 };
        *reinterpret_cast<LV2_Atom*> (atomOut.data()) = { (uint32_t) (atomOut.size() - sizeof (LV2_Atom)), chunkType };
        descriptor->run (instance, blockLength);
        for (const float y : out)
            if (! std::isfinite (y))
            {
                std::fprintf (stderr, "the output is not finite\n");
                std::abort();
            }
    }

    void save (Stored& into)
    {
        into.values.clear();
        state->save (instance, Stored::store, &into, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features.data());
    }

    void restore (Stored& from) { state->restore (instance, Stored::retrieve, &from, LV2_STATE_IS_POD, features.data()); }
};

Plugin* plugin = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fuzz::initialise();
    plugin = new Plugin();
    if (! plugin->open())
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    auto& p = *plugin;
    // From a fresh instance's state and ports, each time.
    p.defaults();
    p.restore (p.fresh);
    p.run();

    Reader input { data, size };
    const auto shape = input.byte();
    const auto portsBefore = input.byte() % 4u, portsAfter = input.byte() % 4u;
    std::vector<std::pair<std::uint8_t, float>> ports;
    for (unsigned i = 0; i < portsBefore + portsAfter; ++i)
        ports.emplace_back (input.byte(), input.number());

    Stored session;
    auto text = input.rest();
    if ((shape & 3) == 0) // the client's form: the bytes as a state block, in base64
    {
        const auto encoded = base64 (text);
        text.assign (encoded.begin(), encoded.end());
    }
    if ((shape & 4) == 0)
        text.push_back (0); // a string atom's terminator, which a damaged file may lack
    if ((shape & 8) == 0)
        session.values[p.stateKey] = { text, (shape & 16) == 0 ? p.stringType : p.intType };
    if (shape & 32)
        session.values[p.markKey] = { { (std::uint8_t) (1 + ((shape >> 6) & 3)), 0, 0, 0 },
                                      p.intType }; // a mark of every release, and a later one
    if (shape & 64)
        session.values[p.programKey] = { { (std::uint8_t) (shape >> 7), 0, 0, 0 }, p.intType };

    auto setPorts = [&] (size_t from, size_t to)
    {
        for (size_t i = from; i < to; ++i)
            p.controls[ports[i].first % controlCount] = ports[i].second;
    };
    setPorts (0, portsBefore);
    p.restore (session);
    setPorts (portsBefore, ports.size());
    p.run();
    p.run();

    // Saved, restored and saved again: the same state.
    Stored first, second;
    p.save (first);
    p.restore (first);
    p.run();
    p.save (second);
    if (first.values.size() != second.values.size())
    {
        std::fprintf (stderr, "saved %zu values, then %zu\n", first.values.size(), second.values.size());
        std::abort();
    }
    for (const auto& [key, value] : first.values)
        if (second.values[key].bytes != value.bytes)
        {
            std::fprintf (stderr, "saved %s as %s, then %s\n", p.uris.uris[key - 1].c_str(),
                          std::string (value.bytes.begin(), value.bytes.end()).c_str(),
                          std::string (second.values[key].bytes.begin(), second.values[key].bytes.end()).c_str());
            std::abort();
        }
    return 0;
}
