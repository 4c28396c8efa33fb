// SPDX-License-Identifier: MIT
#include "plugin/PluginProcessor.h"
#include "family/Numbers.h"
#include "family/Preferences.h"
#include "family/XmlGuard.h"
#include "plugin/DefaultChannels.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>

LumAudioProcessor::LumAudioProcessor()
    : AudioProcessor (BusesProperties().withInput ("Input", defaultChannels(), true).withOutput ("Output", defaultChannels(), true)),
      parameters (*this, nullptr, "STATE", createParameterLayout()),
      chain ([this] (const char* id) { return parameters.getRawParameterValue (id); }), stage (chain.stage),
      reductionDb (chain.reductionDb), signalPresent (chain.signalPresent), blockCount (chain.blockCount), roomHeard (chain.roomHeard),
      roomHeardTrusted (chain.roomHeardTrusted), themeState (parameters.state, family::darkModeDefault())
{
    lastCreatedOnThisThread() = this;
}

LumAudioProcessor::~LumAudioProcessor()
{
    if (lastCreatedOnThisThread() == this)
        lastCreatedOnThisThread() = nullptr;
}

LumAudioProcessor*& LumAudioProcessor::lastCreatedOnThisThread() noexcept
{
    thread_local LumAudioProcessor* last = nullptr;
    return last;
}

const juce::String LumAudioProcessor::getName() const { return "ZA Quelm"; }

void LumAudioProcessor::prepareToPlay (double newSampleRate, int)
{
    setLatencySamples (latencySamples);
    chain.prepare (newSampleRate);
}

void LumAudioProcessor::releaseResources() {}

void LumAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    chain.process (buffer, midi, getMainBusNumInputChannels(), getLatencySamples());
}

void LumAudioProcessor::processMain (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    chain.processMain (buffer, getTotalNumInputChannels());
}

double LumAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool LumAudioProcessor::acceptsMidi() const { return false; }
bool LumAudioProcessor::producesMidi() const { return false; }

juce::AudioProcessorParameter* LumAudioProcessor::getBypassParameter() const { return parameters.getParameter (ID::bypass); }

// The editor itself comes with the window's library (plugin/editor/CreateEditor.cpp).
bool LumAudioProcessor::hasEditor() const { return true; }

int LumAudioProcessor::getNumPrograms() { return 1; }
int LumAudioProcessor::getCurrentProgram() { return 0; }
void LumAudioProcessor::setCurrentProgram (int) {}
// Hosts list the one program as a preset and the VST3 validator rejects an unnamed one; they store
// its index, never its name, so the name is free to give.
const juce::String LumAudioProcessor::getProgramName (int index) { return index == 0 ? "Default" : juce::String(); }
void LumAudioProcessor::changeProgramName (int, const juce::String&) {}

void LumAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = parameters.copyState();
    if (! state.isValid())
        return;
    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

namespace
{
/** The numbers a restored tree brings, read by our own reader before the framework sees them. The
    framework takes a parameter's value from the "value" of the first child, of any type, whose
    "id" names it (a later one is dropped); a value that starts with a number is kept (as its
    text, where the framework's reader takes that text as ours does, else as the number, within
    the range of a float); one that does not ("nan", "inf", words) is replaced by the parameter's
    default, as where a child has no value. The same for "darkMode", read as the framework reads a
    switch. Nothing else is touched: foreign children and attributes are carried along as they came. */
void readOutsideNumbers (juce::ValueTree& tree, juce::AudioProcessorValueTreeState& parameters)
{
    std::vector<juce::String> seen;
    for (int i = 0; i < tree.getNumChildren();)
    {
        auto child = tree.getChild (i);
        const auto& id = child.getProperty ("id");
        auto* p = id.isString() ? parameters.getParameter (id.toString()) : nullptr;
        if (p == nullptr)
        {
            ++i;
            continue;
        }
        // A parameter's child is the first that names it; a later one (a damaged block) is
        // dropped, since the framework's listeners would take its value too, and the state saved
        // would then not read back as it played.
        if (std::find (seen.begin(), seen.end(), id.toString()) != seen.end())
        {
            tree.removeChild (i, nullptr);
            continue;
        }
        seen.push_back (id.toString());
        ++i;
        if (! child.hasProperty ("value"))
            continue;
        const auto text = child.getProperty ("value").toString().toStdString();
        if (const auto v = family::readLeadingNumber (text); ! v)
            child.setProperty ("value", p->convertFrom0to1 (p->getDefaultValue()), nullptr);
        else if (! family::frameworkReadsSafely (text))
            child.setProperty (
                "value", std::clamp (*v, -(double) std::numeric_limits<float>::max(), (double) std::numeric_limits<float>::max()), nullptr);
    }
    if (const auto& dark = tree.getProperty ("darkMode"); tree.hasProperty ("darkMode") && ! dark.isBool())
    {
        const auto text = dark.toString();
        const auto v = family::readLeadingNumber (text.toStdString());
        tree.setProperty ("darkMode", (v && std::trunc (*v) != 0.0) || text.trim().equalsIgnoreCase ("true"), nullptr);
    }
}
} // namespace

void LumAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // The framework's XML reader runs past the end of text that is not valid UTF-8 and loops for
    // ever on some malformed documents, so such blocks are refused before they get there, like
    // any other block that holds no XML.
    // An element that names an attribute twice (ill-formed, and kept twice by the framework's
    // reader, so that a parameter's child named two parameters and the state saved held one
    // twice and another not at all) keeps the first, as the reader reports it.
    std::optional<std::string> repaired;
    if (data != nullptr && sizeInBytes > 8)
    {
        const auto* bytes = static_cast<const std::uint8_t*> (data);
        const auto length = (int) juce::ByteOrder::littleEndianInt (bytes + 4);
        const int textLength = std::min (length, sizeInBytes - 8);
        if (length > 0 && ! family::isSafeXmlText (bytes + 8, textLength))
            return;
        if (length > 0)
            repaired = family::withoutRepeatedAttributes (bytes + 8, textLength);
    }

    const auto xml = repaired ? juce::parseXML (juce::String::fromUTF8 (repaired->data(), (int) repaired->size()))
                              : getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (parameters.state.getType().toString()))
        return;
    auto restored = juce::ValueTree::fromXml (*xml);
    readOutsideNumbers (restored, parameters);

    // A parameter the block does not mention keeps its current value (the framework would reset
    // it to its default when it adds the missing child).
    for (const char* id : ID::all)
        if (! restored.getChildWithProperty ("id", id).isValid())
            if (auto* value = parameters.getRawParameterValue (id))
                restored.appendChild (juce::ValueTree ("PARAM", { { "id", id }, { "value", value->load() } }), nullptr);

    // Channels are linked only where the block says so: a session saved before Link existed
    // plays as it was saved.
    if (! restored.getChildWithProperty ("id", ID::link).isValid())
        restored.appendChild (juce::ValueTree ("PARAM", { { "id", ID::link }, { "value", 0.0f } }), nullptr);
    // The same for the voice power: the power heard, as every session before it played.
    if (! restored.getChildWithProperty ("id", ID::voicePower).isValid())
        restored.appendChild (juce::ValueTree ("PARAM", { { "id", ID::voicePower }, { "value", 0.0f } }), nullptr);

    parameters.replaceState (restored);

    // An LV2 host shows the values it last heard from the plug-in, and the framework's client
    // announces only values that changed: after a restore, every value is announced.
    if (wrapperType == wrapperType_LV2)
        for (auto* p : getParameters())
            p->sendValueChangedMessageToListeners (p->getValue());
}

bool LumAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    if (in != juce::AudioChannelSet::mono() && in != juce::AudioChannelSet::stereo())
        return false;
    return layouts.getMainOutputChannelSet() == in;
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new LumAudioProcessor(); }
