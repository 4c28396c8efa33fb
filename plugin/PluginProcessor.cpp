// SPDX-License-Identifier: MIT
#include "plugin/PluginProcessor.h"
#include "dsp/SaneSample.h"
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
      parameters (*this, nullptr, "STATE", createParameterLayout()), stage (parameters),
      themeState (parameters.state, family::darkModeDefault())
{
    amountParam = parameters.getRawParameterValue (ID::amount);
    roomParam = parameters.getRawParameterValue (ID::room);
    startParam = parameters.getRawParameterValue (ID::start);
    listenParam = parameters.getRawParameterValue (ID::listen);
    engineParam = parameters.getRawParameterValue (ID::engine);
    linkParam = parameters.getRawParameterValue (ID::link);
    voicePowerParam = parameters.getRawParameterValue (ID::voicePower);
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
    stage.prepare (newSampleRate);

    sampleRate = newSampleRate;
    setLatencySamples (latencySamples);
    classic.prepare (sampleRate);
    readoutSmoothed = 0.0f;
    inputPeakHold = 0.0f;

    roomEstimator.prepare (sampleRate);
    roomHeard.store (0.0f);
    roomHeardTrusted.store (false);

    // The prediction engine is prepared whether it is on or not, so that switching to it while
    // audio plays allocates nothing.
    prediction.prepare (sampleRate, 2, predictionSettings (sampleRate));
    prediction.predictWith (offlineFilters);
    predicting = engineParam->load() > 0.5f;
    switchPosition = -1;
    predictionFrames = 0;
    samplesHeard = 0;
    for (auto& s : switchScratch)
        s.assign ((size_t) switchFade, 0.0f);
}

void LumAudioProcessor::releaseResources() {}

void LumAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;

    // Offline hosts send blocks longer than the bypass delay rings: cut them so that the bypass
    // signal stays the input delayed by the latency. The engine does not care where blocks end.
    const int total = buffer.getNumSamples();
    const int longest = 65536 - juce::jlimit (0, 32768, getLatencySamples());
    if (total <= longest)
    {
        processChunk (buffer, midi);
        return;
    }
    for (int start = 0; start < total; start += longest)
    {
        juce::AudioBuffer<float> chunk (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start,
                                        std::min (longest, total - start));
        processChunk (chunk, midi);
    }
}

void LumAudioProcessor::processChunk (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const int channels = std::max (0, std::min (getMainBusNumInputChannels(), buffer.getNumChannels()));
    juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), channels, buffer.getNumSamples());
    stage.processBlock (view, buffer, midi, getLatencySamples(),
                        [this] (juce::AudioBuffer<float>& b, juce::MidiBuffer& m) { processMain (b, m); });
}

void LumAudioProcessor::processMain (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int n = std::min (getTotalNumInputChannels(), buffer.getNumChannels());
    if (n <= 0 || ! classic.isPrepared())
        return;

    const int channels = std::min (n, 2);
    const float amount = amountParam->load (std::memory_order_relaxed) * 0.01f;
    const float room = roomParam->load (std::memory_order_relaxed);
    const bool listen = listenParam->load (std::memory_order_relaxed) > 0.5f;

    const float startMs = startParam->load (std::memory_order_relaxed);
    classic.setStart (startMs);

    const int numSamples = buffer.getNumSamples();
    float* const data[2] = { buffer.getWritePointer (0), channels > 1 ? buffer.getWritePointer (1) : nullptr };

    // The room is learnt from what the engine hears, before the engine replaces it in place.
    roomEstimator.process (data, channels, numSamples);
    roomHeard.store (roomEstimator.estimateSeconds(), std::memory_order_relaxed);
    roomHeardTrusted.store (roomEstimator.isConfident(), std::memory_order_relaxed);

    // A change of engine starts a switch: the engine switched to starts from silence (the classic
    // one afresh, the prediction with the filters it learnt before), runs until its output is
    // whole, and is then faded in.
    const bool wantPrediction = engineParam->load (std::memory_order_relaxed) > 0.5f;
    if (samplesHeard == 0)
        predicting = wantPrediction; // nothing heard since prepareToPlay (hosts that send their
                                     // values with the first block): no switch to make
    if (switchPosition < 0 && wantPrediction != predicting)
    {
        switchPosition = 0;
        if (wantPrediction)
            prediction.restartStream();
        else
            classic.restart();
    }
    if (predicting || switchPosition >= 0)
    {
        const auto s = dsp::PredictionEngine::forControls (amount, room, startMs, listen, sampleRate);
        prediction.setControls (s.focus, s.taps, s.delay, s.listen);
        prediction.setTail (s.tailFocus, s.tailRoom);
        prediction.setVoiceGain (s.voiceGain);
        prediction.setLinked (linkParam->load (std::memory_order_relaxed) > 0.5f);
        prediction.setLearntVoicePower (voicePowerParam->load (std::memory_order_relaxed) > 0.5f);
    }

    float peak = 0.0f;
    if (switchPosition >= 0)
        peak = runSwitch (data, channels, numSamples, amount, room, listen);
    else if (predicting)
        peak = runPrediction (data, channels, numSamples);
    else
        peak = runClassic (data, channels, numSamples, amount, room, listen);

    // Peak hold with a 0.3 s time constant, decayed once per block.
    inputPeakHold = std::max (std::exp ((float) numSamples / (-0.3f * (float) sampleRate)) * inputPeakHold, peak);
    signalPresent.exchange (inputPeakHold > 0.0003f);
    blockCount.fetch_add (1);
    samplesHeard += numSamples;
}

float LumAudioProcessor::runClassic (float* const* data, int channels, int numSamples, float amount, float room, bool listen)
{
    dsp::ClassicEngine::Readout readout { inputPeakHold > 0.0003f, readoutSmoothed, 0 };
    const float peak = classic.process (data, channels, numSamples, amount, room, listen, readout);
    readoutSmoothed = readout.smoothed;
    if (readout.frames > 0)
        reductionDb.exchange (readoutSmoothed);
    return peak;
}

float LumAudioProcessor::runPrediction (float* const* data, int channels, int numSamples, bool readout)
{
    float peak = 0.0f;
    for (int k = 0; k < channels; ++k)
        for (int i = 0; i < numSamples; ++i)
            peak = std::max (std::abs (dsp::saneSample (data[k][i])), peak);

    prediction.process (data, channels, numSamples);

    // The readout takes one step of its smoothing per frame, as with the classic engine, towards
    // the reduction of the block's last frame.
    const auto frames = prediction.frameCount();
    for (auto f = std::max (predictionFrames, frames - 64); readout && f < frames; ++f)
    {
        const float target = inputPeakHold > 0.0003f ? prediction.frameReductionDb() : 0.0f;
        readoutSmoothed = dsp::ClassicEngine::followReadout (readoutSmoothed, target);
    }
    if (readout && frames != predictionFrames)
        reductionDb.exchange (readoutSmoothed);
    predictionFrames = frames;
    return peak;
}

float LumAudioProcessor::runSwitch (float* const* data, int channels, int numSamples, float amount, float room, bool listen)
{
    float peak = 0.0f;
    for (int i = 0; i < numSamples;)
    {
        if (switchPosition < 0)
        {
            // The switch ended inside this block: the rest is the new engine's alone.
            float* const rest[2] = { data[0] + i, channels > 1 ? data[1] + i : nullptr };
            const int n = numSamples - i;
            return std::max (peak, predicting ? runPrediction (rest, channels, n) : runClassic (rest, channels, n, amount, room, listen));
        }
        const int n = std::min ({ numSamples - i, switchFade, switchWarmUp + switchFade - switchPosition });
        float* const heard[2] = { data[0] + i, channels > 1 ? data[1] + i : nullptr };
        float* const predicted[2] = { switchScratch[0].data(), switchScratch[1].data() };
        for (int k = 0; k < channels; ++k)
            std::copy (heard[k], heard[k] + n, predicted[k]);
        peak = std::max (peak, runClassic (heard, channels, n, amount, room, listen));
        runPrediction (predicted, channels, n, false); // the classic engine gives the readout meanwhile

        // Linear, sample by sample: the two outputs are the same audio a frame late, mostly alike,
        // so their sum keeps its level through the fade.
        for (int m = 0; m < n; ++m)
        {
            const int t = switchPosition + m - switchWarmUp;
            const float in = t < 0 ? 0.0f : (float) (t + 1) * (1.0f / (float) switchFade);
            const float toPrediction = predicting ? 1.0f - in : in;
            for (int k = 0; k < channels; ++k)
                heard[k][m] += (predicted[k][m] - heard[k][m]) * toPrediction;
        }
        switchPosition += n;
        i += n;
        if (switchPosition >= switchWarmUp + switchFade)
        {
            switchPosition = -1;
            predicting = ! predicting;
        }
    }
    return peak;
}

dsp::PredictionEngine::Settings LumAudioProcessor::predictionSettings (double rate) const
{
    auto s = dsp::PredictionEngine::forControls (amountParam->load() * 0.01f, roomParam->load(), startParam->load(),
                                                 listenParam->load() > 0.5f, rate);
    s.learntVoicePower = voicePowerParam->load() > 0.5f;
    s.linked = linkParam->load() > 0.5f;
    return s;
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
