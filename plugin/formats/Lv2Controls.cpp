// SPDX-License-Identifier: MIT
// The LV2 plug-ins' parameters as LV2 control ports, around the framework's LV2 client.
//
// The framework's client speaks parameters as patch messages on its atom ports only, which many
// hosts neither store nor automate (Ardour 7, jalv's console, hosts without a window of their
// own). Every LV2 host understands control ports, so the descriptors exported here add one input
// control port per parameter after the client's own ports and hand everything else to the client
// (renamed juce_lv2_descriptor and juce_lv2ui_descriptor at build time; plugin/CMakeLists.txt):
//   - run(): a control port whose value has changed since the last block sets its parameter, as
//     the host's automation does; Bypass reaches the processor through the client's lv2:enabled
//     port, which the client otherwise sets the bypass parameter from on every block.
//   - the editor: every change made in the window is written to the host through its control
//     port (with the host's touch feature around a gesture), so the host shows, records and
//     stores it.
//   - messages: the client announces every parameter change as a patch:Set message on its atom
//     output; the metadata declares no patch parameters (the ports are the parameters), so hosts
//     cannot place them (Ardour logs a warning for each), and they are taken out of the output
//     after each block. The window follows the processor itself, through instance access.
//   - state: the client's state (the processor's state block) is stored and restored as before,
//     with a mark that says the host stored the ports' values beside it. After restoring a state
//     with the mark, the ports' values are applied, as the host restored them; after one without
//     (a session saved before the ports existed, which holds only their defaults), they are taken
//     as they are and not applied, so that the session sounds as it did.
// The ttl the manifest helper writes declares the ports (plugin/formats/Lv2Metadata.cmake).

#include "family/XmlGuard.h"
#include "plugin/PluginProcessor.h"

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

extern "C" const LV2_Descriptor* juce_lv2_descriptor (uint32_t index);
extern "C" const LV2UI_Descriptor* juce_lv2ui_descriptor (uint32_t index);

namespace
{
/** The control ports in port order, after the client's own: the parameters in the table's (the
    host's) order; Link in the stereo plug-in only. Each port's mark is the first state mark
    (below) whose states hold its value: the marks began with the engine's release (version hint
    2), so a port's mark is its parameter's version hint less one, and at least 1. */
struct Control
{
    const char* id;
    std::int32_t mark;
    bool stereoOnly;
};
constexpr auto allControls = []
{
    std::array<Control, core::parameterTable.size()> all {};
    for (size_t i = 0; i < all.size(); ++i)
    {
        const auto& p = core::parameterTable[i];
        all[i] = { p.id, std::max (1, p.versionHint - 1), std::string_view (p.id) == ID::link };
    }
    return all;
}();
#if QUELM_LV2_LINK_PORT
constexpr bool stereoPlugin = true;
#else
constexpr bool stereoPlugin = false;
#endif
/** This plug-in's ports: the mono one has no Link, which does nothing there. */
constexpr auto controls = []
{
    constexpr size_t count = std::size (allControls) - (stereoPlugin ? 0 : 1);
    std::array<Control, count> these {};
    size_t n = 0;
    for (const auto& c : allControls)
        if (stereoPlugin || ! c.stereoOnly)
            these[n++] = c;
    return these;
}();
constexpr size_t bypassControl = []
{
    for (size_t i = 0; i < controls.size(); ++i)
        if (std::string_view (controls[i].id) == ID::bypass)
            return i;
    return controls.size();
}();
static_assert (bypassControl < controls.size());
/** The state's mark says which ports the host stored: every one up to the engine (1), Link too
    (2, the stereo plug-in), the voice power too (3). A port whose mark is above a state's holds
    its default when the host restores that state, not the value the state plays. */
constexpr std::int32_t newestMark = 3;
/** The state's mark: the host stored the control ports' values with this state. */
constexpr const char* portsStoredKey = "https://zarnet.audio/plugins/quelm#portsStored";
/** The client's own ports after the audio ports: atom in and out, latency, free-wheeling, enabled. */
constexpr int clientPortsAfterAudio = 5, enabledAfterAudio = 4, notifyAfterAudio = 1;

/** One plug-in instance: the client's, and what the control ports need. */
struct Instance
{
    LV2_Handle client = nullptr;
    LumAudioProcessor* processor = nullptr;
    int firstControl = 0, enabledPort = 0; // port indices
    std::array<juce::RangedAudioParameter*, controls.size()> parameters {};
    std::array<const float*, controls.size()> ports {};
    /** The value each port held when run() last read it (NaN before); read by the editor's side,
        which writes a change to the host only where the processor differs from it. */
    std::array<std::atomic<float>, controls.size()> portSeen {};
    std::atomic<bool> adoptPorts { false };  // after a restore: take the ports' values as they are
    std::atomic<std::int32_t> adoptAbove {}; // ... those of ports newer than the state's mark (0: none)
    LV2_URID markKey = 0, intType = 0;
    LV2_URID stateKey = 0, stringType = 0;                // the client's state string (checked before it reads it)
    LV2_URID objectType = 0, blankType = 0, patchSet = 0; // for the messages taken out of the output
    LV2_Atom_Sequence* notify = nullptr;                  // the client's atom output
    int notifyPort = 0;
    const float* hostEnabled = nullptr;
    float clientEnabled = 1.0f;           // what the client's lv2:enabled port reads
    std::atomic<bool> bypassed { false }; // as the Bypass port, the window or a restore last said (read by save())

    float plainValue (size_t i) const noexcept
    {
        auto* p = parameters[i];
        return p->convertFrom0to1 (p->getValue());
    }
};

const LV2_Descriptor& clientDescriptor() { return *juce_lv2_descriptor (0); }

bool differs (const juce::RangedAudioParameter& p, float a, float b) noexcept
{
    const auto& range = p.getNormalisableRange();
    return ! (std::abs (a - b) <= 1.0e-5f * (range.end - range.start));
}

LV2_Handle instantiate (const LV2_Descriptor* descriptor, double rate, const char* bundle, const LV2_Feature* const* features)
{
    LumAudioProcessor::lastCreatedOnThisThread() = nullptr;
    auto* client = clientDescriptor().instantiate (descriptor, rate, bundle, features);
    auto* processor = LumAudioProcessor::lastCreatedOnThisThread();
    if (client == nullptr || processor == nullptr)
    {
        if (client != nullptr)
            clientDescriptor().cleanup (client);
        return nullptr;
    }
    auto instance = std::make_unique<Instance>();
    instance->client = client;
    for (auto* const* f = features; f != nullptr && *f != nullptr; ++f)
        if (std::strcmp ((*f)->URI, LV2_URID__map) == 0)
        {
            // The client refuses to start without it.
            const auto* map = static_cast<const LV2_URID_Map*> ((*f)->data);
            instance->markKey = map->map (map->handle, portsStoredKey);
            instance->intType = map->map (map->handle, LV2_ATOM__Int);
            instance->objectType = map->map (map->handle, LV2_ATOM__Object);
            instance->blankType = map->map (map->handle, LV2_ATOM__Blank);
            instance->patchSet = map->map (map->handle, LV2_PATCH__Set);
            instance->stateKey = map->map (map->handle, (std::string (clientDescriptor().URI) + ":StateString").c_str());
            instance->stringType = map->map (map->handle, LV2_ATOM__String);
        }
    instance->processor = processor;
    const int audioPorts = processor->getTotalNumInputChannels() + processor->getTotalNumOutputChannels();
    instance->enabledPort = audioPorts + enabledAfterAudio;
    instance->notifyPort = audioPorts + notifyAfterAudio;
    instance->firstControl = audioPorts + clientPortsAfterAudio;
    for (size_t i = 0; i < controls.size(); ++i)
    {
        instance->parameters[i] = processor->parameters.getParameter (controls[i].id);
        jassert (instance->parameters[i] != nullptr);
        instance->portSeen[i].store (std::numeric_limits<float>::quiet_NaN());
    }
    instance->bypassed = instance->parameters[bypassControl]->getValue() >= 0.5f;
    instance->clientEnabled = instance->bypassed ? 0.0f : 1.0f;
    // The client reads its lv2:enabled port from here; run() writes it.
    clientDescriptor().connect_port (client, (uint32_t) instance->enabledPort, &instance->clientEnabled);
    return instance.release();
}

void connectPort (LV2_Handle handle, uint32_t port, void* data)
{
    auto& instance = *static_cast<Instance*> (handle);
    const auto index = (int) port;
    if (index >= instance.firstControl && index < instance.firstControl + (int) controls.size())
        instance.ports[(size_t) (index - instance.firstControl)] = static_cast<const float*> (data);
    else if (index == instance.enabledPort)
        instance.hostEnabled = static_cast<const float*> (data);
    else
    {
        if (index == instance.notifyPort)
            instance.notify = static_cast<LV2_Atom_Sequence*> (data);
        clientDescriptor().connect_port (instance.client, port, data);
    }
}

/** Takes the patch:Set messages out of the sequence the client wrote, in place, keeping every
    other event in its order (the state-changed notice among them). Audio thread. */
void dropPatchSets (const Instance& instance) noexcept
{
    auto* sequence = instance.notify;
    if (sequence == nullptr || instance.patchSet == 0 || sequence->atom.size < sizeof (LV2_Atom_Sequence_Body))
        return;
    auto* const body = reinterpret_cast<std::uint8_t*> (&sequence->body);
    auto* const end = body + sequence->atom.size;
    auto* write = body + sizeof (LV2_Atom_Sequence_Body);
    for (auto* read = write; read + sizeof (LV2_Atom_Event) <= end;)
    {
        const auto* event = reinterpret_cast<const LV2_Atom_Event*> (read);
        const size_t whole = sizeof (LV2_Atom_Event) + event->body.size;
        if (whole > (size_t) (end - read))
            break;
        const size_t step = std::min<size_t> (sizeof (LV2_Atom_Event) + ((event->body.size + 7u) & ~7u), (size_t) (end - read));
        const bool isObject = event->body.type == instance.objectType || event->body.type == instance.blankType;
        const bool patchSet = isObject && event->body.size >= sizeof (LV2_Atom_Object_Body)
            && reinterpret_cast<const LV2_Atom_Object*> (&event->body)->body.otype == instance.patchSet;
        if (! patchSet)
        {
            if (write != read)
                std::memmove (write, read, step);
            write += step;
        }
        read += step;
    }
    sequence->atom.size = (std::uint32_t) (write - body);
}

void run (LV2_Handle handle, uint32_t samples)
{
    auto& instance = *static_cast<Instance*> (handle);
    // The client set the bypass parameter from its lv2:enabled port in the last block: where it
    // differs from that now, the window or a restore has changed it since.
    const bool parameterBypassed = instance.parameters[bypassControl]->getValue() >= 0.5f;
    if (parameterBypassed != (instance.clientEnabled < 0.5f))
        instance.bypassed = parameterBypassed;

    const bool adopt = instance.adoptPorts.exchange (false);
    const std::int32_t storedMark = instance.adoptAbove.exchange (0);
    for (size_t i = 0; i < controls.size(); ++i)
    {
        const auto* port = instance.ports[i];
        if (port == nullptr || ! std::isfinite (*port))
            continue;
        const float value = *port, seen = instance.portSeen[i].load (std::memory_order_relaxed);
        if (value == seen)
            continue;
        instance.portSeen[i].store (value, std::memory_order_relaxed);
        if (adopt || (storedMark != 0 && controls[i].mark > storedMark))
            continue;
        if (i == bypassControl)
        {
            instance.bypassed = value >= 0.5f;
            continue;
        }
        auto* p = instance.parameters[i];
        const auto& range = p->getNormalisableRange();
        const float normalised = p->convertTo0to1 (juce::jlimit (range.start, range.end, value));
        if (normalised != p->getValue())
            p->setValueNotifyingHost (normalised);
    }
    const bool hostEnables = instance.hostEnabled == nullptr || *instance.hostEnabled >= 0.5f;
    instance.clientEnabled = hostEnables && ! instance.bypassed ? 1.0f : 0.0f;
    clientDescriptor().run (instance.client, samples);
    dropPatchSets (instance);
}

void activate (LV2_Handle handle)
{
    if (auto* f = clientDescriptor().activate)
        f (static_cast<Instance*> (handle)->client);
}

void deactivate (LV2_Handle handle)
{
    if (auto* f = clientDescriptor().deactivate)
        f (static_cast<Instance*> (handle)->client);
}

void cleanup (LV2_Handle handle)
{
    std::unique_ptr<Instance> instance (static_cast<Instance*> (handle));
    clientDescriptor().cleanup (instance->client);
}

const LV2_State_Interface* clientState()
{
    static const auto* state = static_cast<const LV2_State_Interface*> (clientDescriptor().extension_data (LV2_STATE__interface));
    return state;
}

LV2_State_Status save (LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle state, uint32_t flags,
                       const LV2_Feature* const* features)
{
    auto& instance = *static_cast<Instance*> (handle);
    const auto status = clientState()->save (instance.client, store, state, flags, features);
    // The mark says the ports the host stores beside this state are what it plays; where one
    // says otherwise (a restore that took them as they were, a change from the window the host
    // has not echoed yet), the state alone counts when it comes back, as with a session from
    // before the ports.
    bool portsPlay = true;
    for (size_t i = 0; i < controls.size(); ++i)
    {
        const float seen = instance.portSeen[i].load();
        if (std::isnan (seen))
            continue;
        if (i == bypassControl) // the port's say, beside the host's own bypass
        {
            portsPlay = portsPlay && (seen >= 0.5f) == instance.bypassed;
            continue;
        }
        // What applying the port would set, as run() applies it.
        const auto& p = *instance.parameters[i];
        const auto& range = p.getNormalisableRange();
        const float applied = p.convertFrom0to1 (p.convertTo0to1 (juce::jlimit (range.start, range.end, seen)));
        portsPlay = portsPlay && ! differs (p, instance.plainValue (i), applied);
    }
    if (status == LV2_STATE_SUCCESS && instance.markKey != 0 && portsPlay)
    {
        store (state, instance.markKey, &newestMark, sizeof (newestMark), instance.intType, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
    }
    return status;
}

/** Whether `size` bytes are a state string as the client writes it: the state block in the
    framework's base64 form, then only the string's terminator. The client's reader takes the
    block's length as it stands and reads the text as UTF-8 by characters, not bytes (a stray
    lead byte at the end reads past it): the form's ASCII keeps it inside. */
bool isStateString (const char* text, size_t size)
{
    if (size > 0 && text[size - 1] == 0)
        --size;
    return family::isFrameworkBase64 (text, size);
}

/** The host's retrieve function, with the client's state string checked on its way. */
struct CheckedRetrieve
{
    LV2_State_Retrieve_Function retrieve;
    LV2_State_Handle state;
    LV2_URID stateKey, stringType;

    static const void* call (LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags)
    {
        const auto& self = *static_cast<const CheckedRetrieve*> (handle);
        const void* value = self.retrieve (self.state, key, size, type, flags);
        // A damaged state string is no state: the plug-in keeps what it plays, as with a damaged
        // state block.
        if (value != nullptr && key == self.stateKey && self.stateKey != 0
            && (*type != self.stringType || ! isStateString (static_cast<const char*> (value), *size)))
            return nullptr;
        return value;
    }
};

LV2_State_Status restore (LV2_Handle handle, LV2_State_Retrieve_Function retrieve, LV2_State_Handle state, uint32_t flags,
                          const LV2_Feature* const* features)
{
    auto& instance = *static_cast<Instance*> (handle);
    CheckedRetrieve checked { retrieve, state, instance.stateKey, instance.stringType };
    const auto status = clientState()->restore (instance.client, CheckedRetrieve::call, &checked, flags, features);
    if (status != LV2_STATE_SUCCESS)
        return status;
    size_t size = 0;
    std::uint32_t type = 0, valueFlags = 0;
    if (const auto* mark = instance.markKey != 0 ? retrieve (state, instance.markKey, &size, &type, &valueFlags) : nullptr)
    {
        // The ports' values as the host restored them are applied, each once more; but a state
        // stored before a port existed holds its default for it, not the value the state plays.
        for (auto& seen : instance.portSeen)
            seen.store (std::numeric_limits<float>::quiet_NaN());
        std::int32_t stored = 1;
        if (type == instance.intType && size == sizeof (stored))
            std::memcpy (&stored, mark, sizeof (stored));
        // A mark from a later release than this one: its ports are all here.
        instance.adoptAbove = std::clamp (stored, std::int32_t { 1 }, newestMark);
    }
    else
    {
        instance.adoptPorts = true;
    }
    return status;
}

const void* extensionData (const char* uri)
{
    static const LV2_State_Interface state { save, restore };
    if (std::strcmp (uri, LV2_STATE__interface) == 0)
        return clientState() != nullptr ? &state : nullptr;
    // The rest (the manifest helper's) takes no instance.
    return clientDescriptor().extension_data (uri);
}

//==============================================================================
/** The editor's side: the client's window, and each change made in it written to the host. */
struct Editor : private juce::AudioProcessorParameter::Listener
{
    LV2UI_Handle client = nullptr;
    Instance* instance = nullptr;
    LV2UI_Write_Function write = nullptr;
    LV2UI_Controller controller = nullptr;
    const LV2UI_Touch* touch = nullptr;

    void listen()
    {
        for (auto* p : instance->parameters)
            p->addListener (this);
        // What the host shows may not be what plays (a session saved before the ports existed):
        // the window's values go to the host when it opens.
        for (size_t i = 0; i < controls.size(); ++i)
            sendIfChanged (i);
    }

    ~Editor() override
    {
        for (auto* p : instance->parameters)
            p->removeListener (this);
    }

    void sendIfChanged (size_t i)
    {
        const float value = instance->plainValue (i), seen = instance->portSeen[i].load();
        if (std::isnan (seen) || differs (*instance->parameters[i], value, seen))
            write (controller, (uint32_t) (instance->firstControl + (int) i), sizeof (float), 0, &value);
    }

    size_t indexOf (int parameterIndex) const
    {
        for (size_t i = 0; i < controls.size(); ++i)
            if (instance->parameters[i]->getParameterIndex() == parameterIndex)
                return i;
        return controls.size();
    }

    // Called on the thread that made the change: the window's (the message thread) is sent, the
    // host's own (the audio thread, from run()) is already the host's.
    void parameterValueChanged (int parameterIndex, float) override
    {
        if (! juce::MessageManager::existsAndIsCurrentThread())
            return;
        if (const auto i = indexOf (parameterIndex); i < controls.size())
            sendIfChanged (i);
    }

    void parameterGestureChanged (int parameterIndex, bool starting) override
    {
        if (touch == nullptr || ! juce::MessageManager::existsAndIsCurrentThread())
            return;
        if (const auto i = indexOf (parameterIndex); i < controls.size())
            touch->touch (touch->handle, (uint32_t) (instance->firstControl + (int) i), starting);
    }
};

const LV2UI_Descriptor& clientEditor() { return *juce_lv2ui_descriptor (0); }

const void* featureData (const LV2_Feature* const* features, const char* uri)
{
    for (auto* const* f = features; f != nullptr && *f != nullptr; ++f)
        if (std::strcmp ((*f)->URI, uri) == 0)
            return (*f)->data;
    return nullptr;
}

LV2UI_Handle instantiateEditor (const LV2UI_Descriptor* descriptor, const char* pluginUri, const char* bundle, LV2UI_Write_Function write,
                                LV2UI_Controller controller, LV2UI_Widget* widget, const LV2_Feature* const* features)
{
    auto* instance = static_cast<Instance*> (const_cast<void*> (featureData (features, LV2_INSTANCE_ACCESS_URI)));
    if (instance == nullptr || write == nullptr)
        return nullptr;

    // The client's window takes the client's instance.
    std::vector<LV2_Feature> copies;
    std::vector<const LV2_Feature*> list;
    for (auto* const* f = features; f != nullptr && *f != nullptr; ++f)
        copies.push_back (std::strcmp ((*f)->URI, LV2_INSTANCE_ACCESS_URI) == 0 ? LV2_Feature { (*f)->URI, instance->client } : **f);
    for (auto& f : copies)
        list.push_back (&f);
    list.push_back (nullptr);

    auto editor = std::make_unique<Editor>();
    editor->client = clientEditor().instantiate (descriptor, pluginUri, bundle, write, controller, widget, list.data());
    if (editor->client == nullptr)
        return nullptr;
    editor->instance = instance;
    editor->write = write;
    editor->controller = controller;
    editor->touch = static_cast<const LV2UI_Touch*> (featureData (features, LV2_UI__touch));
    editor->listen();
    return editor.release();
}

void cleanupEditor (LV2UI_Handle handle)
{
    std::unique_ptr<Editor> editor (static_cast<Editor*> (handle));
    auto* client = editor->client;
    editor.reset(); // stops listening before the window goes
    clientEditor().cleanup (client);
}

void portEvent (LV2UI_Handle handle, uint32_t port, uint32_t size, uint32_t format, const void* buffer)
{
    // The window follows the processor itself; the host's values reach it through run().
    if (auto* f = clientEditor().port_event)
        f (static_cast<Editor*> (handle)->client, port, size, format, buffer);
}

template <typename Interface>
const Interface* clientEditorInterface (const char* uri)
{
    static const auto* found = static_cast<const Interface*> (clientEditor().extension_data (uri));
    return found;
}

const void* editorExtensionData (const char* uri)
{
    static const LV2UI_Idle_Interface idle { [] (LV2UI_Handle handle) {
        return clientEditorInterface<LV2UI_Idle_Interface> (LV2_UI__idleInterface)->idle (static_cast<Editor*> (handle)->client);
    } };
    static const LV2UI_Resize resize {
        nullptr,
        [] (LV2UI_Feature_Handle handle, int width, int height)
        { return clientEditorInterface<LV2UI_Resize> (LV2_UI__resize)->ui_resize (static_cast<Editor*> (handle)->client, width, height); }
    };
    static const LV2_Options_Interface options {
        [] (LV2_Handle handle, LV2_Options_Option* o)
        { return clientEditorInterface<LV2_Options_Interface> (LV2_OPTIONS__interface)->get (static_cast<Editor*> (handle)->client, o); },
        [] (LV2_Handle handle, const LV2_Options_Option* o)
        { return clientEditorInterface<LV2_Options_Interface> (LV2_OPTIONS__interface)->set (static_cast<Editor*> (handle)->client, o); }
    };
    if (std::strcmp (uri, LV2_UI__idleInterface) == 0 && clientEditorInterface<LV2UI_Idle_Interface> (uri) != nullptr)
        return &idle;
    if (std::strcmp (uri, LV2_UI__resize) == 0 && clientEditorInterface<LV2UI_Resize> (uri) != nullptr)
        return &resize;
    if (std::strcmp (uri, LV2_OPTIONS__interface) == 0 && clientEditorInterface<LV2_Options_Interface> (uri) != nullptr)
        return &options;
    return nullptr;
}
} // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    if (index != 0)
        return nullptr;
    static const LV2_Descriptor descriptor { clientDescriptor().URI, instantiate, connectPort, activate, run, deactivate, cleanup,
                                             extensionData };
    return &descriptor;
}

LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (uint32_t index)
{
    if (index != 0)
        return nullptr;
    static const LV2UI_Descriptor descriptor { clientEditor().URI, instantiateEditor, cleanupEditor, portEvent, editorExtensionData };
    return &descriptor;
}
