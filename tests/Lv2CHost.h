// SPDX-License-Identifier: MIT
#pragma once

// What a test needs to be an LV2 host through the C API: a URID map and a session store. No
// framework: the fuzzers that load a bundle use it too.

#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace lv2host
{
/** URIDs in the order first asked for, from 1. */
struct Uris
{
    std::vector<std::string> uris;

    static LV2_URID map (LV2_URID_Map_Handle handle, const char* uri)
    {
        auto& list = static_cast<Uris*> (handle)->uris;
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i] == uri)
                return (LV2_URID) (i + 1);
        list.emplace_back (uri);
        return (LV2_URID) list.size();
    }
    LV2_URID operator() (const char* uri) { return map (this, uri); }
};

/** A session as a host keeps it: values by key, with their types. */
struct Session
{
    struct Value
    {
        std::vector<std::uint8_t> bytes;
        uint32_t type = 0;
    };
    std::map<uint32_t, Value> values;

    static LV2_State_Status store (LV2_State_Handle handle, uint32_t key, const void* value, size_t size, uint32_t type, uint32_t)
    {
        const auto* bytes = static_cast<const std::uint8_t*> (value);
        static_cast<Session*> (handle)->values[key] = { { bytes, bytes + size }, type };
        return LV2_STATE_SUCCESS;
    }

    static const void* retrieve (LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags)
    {
        auto& values = static_cast<Session*> (handle)->values;
        const auto found = values.find (key);
        if (found == values.end())
            return nullptr;
        *size = found->second.bytes.size();
        *type = found->second.type;
        *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
        // A value of no bytes is still somewhere.
        return found->second.bytes.empty() ? static_cast<const void*> (&found->second) : found->second.bytes.data();
    }
};
} // namespace lv2host
