// SPDX-License-Identifier: MIT
#pragma once

#include "FamilyLookAndFeel.h"
#include "family/IoHost.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace family
{
/** The strip's look: the family look with a smaller linear slider. */
class StripLook : public FamilyLookAndFeel
{
public:
    ~StripLook() override;
    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos, float maxSliderPos,
                           juce::Slider::SliderStyle, juce::Slider&) override;
    int getSliderThumbRadius (juce::Slider&) override;
};

/** The bypass toggle: an alert-red pill when on. */
class BypassToggle : public juce::ToggleButton
{
public:
    BypassToggle();
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;
};

/** The bar along the bottom of every family plug-in's window: input and output gain knobs, the
    gain-match toggle with its correction readout, and the bypass toggle. Polls the host's theme
    and the readout every 125 ms. Message thread only. */
class IoStrip : public juce::Component, private juce::Timer
{
public:
    class MatchButton : public juce::ToggleButton
    {
    public:
        using juce::ToggleButton::ToggleButton;
        ~MatchButton() override;
    };

    explicit IoStrip (IoHost& host);
    ~IoStrip() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** The readout's text for a correction in dB: a sign decided before rounding (U+2212 for
        minus), one decimal, " dB". */
    static juce::String readoutText (float db);

    IoHost& host;
    StripLook look;
    juce::Slider inSlider, outSlider;
    MatchButton matchButton { "Match" };
    BypassToggle bypassToggle;
    juce::Rectangle<int> readoutArea;

private:
    void timerCallback() override;
    bool showsReadout() const { return host.ioHasMatch() && matchButton.getToggleState(); }

    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
    std::unique_ptr<SliderAttachment> inAttachment, outAttachment;
    std::unique_ptr<ButtonAttachment> matchAttachment, bypassAttachment;
};
} // namespace family
