// SPDX-License-Identifier: MIT
#pragma once

#include "family/gui/FamilyLookAndFeel.h"
#include "family/gui/HelpTooltipWindow.h"

#include <juce_audio_processors/juce_audio_processors.h>

class LumAudioProcessor;

/** The round light / dark switch: a ring with its right half filled. Not a toggle; the editor
    installs the click handler. */
class ThemeButton : public juce::Button
{
public:
    ThemeButton();
    ~ThemeButton() override;
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;
};

/** The "?" switch of pop-up help: a filled accent disc while help is on, a ring while off.
    Clicking flips the shared "help" preference. */
class HelpButton : public juce::Button
{
public:
    HelpButton();
    ~HelpButton() override;
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;
};

/** The line under Listen: the room heard in the playing audio, with a click that sets Room to
    it; or, where Room already lies within 0.05 s of it, a note that it does. Painted in the
    family's colours; the editor shows it only while the estimate is trusted. */
class RoomHeardLine : public juce::Button
{
public:
    RoomHeardLine();
    ~RoomHeardLine() override;

    /** Shows `heardSeconds` against the current Room; returns whether anything changed. */
    bool show (float heardSeconds, float roomSeconds);
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

    /** The line's two parts as drawn. */
    juce::String valueText() const;
    juce::String actionText() const;

    float heard = 0.0f;
    bool matches = false;
};

/** The choice of engine: two pills side by side, the one in use lit, attached to the "engine"
    parameter (a click is one gesture the host records). */
class EngineSwitch : public juce::Component
{
public:
    explicit EngineSwitch (juce::RangedAudioParameter& engine);
    ~EngineSwitch() override;
    void resized() override;

    juce::ToggleButton classicButton, predictButton;

private:
    void choose (int index);
    void show (float index);

    juce::ParameterAttachment attachment;
};

/** The plug-in window's content (700 x 384): title, the Focus panel with its slider, value and
    reduction readout, and the card with Room, Start and Listen. The host receives it inside a
    family::ScalingEditor with the I/O strip and the level meters. Message thread only. */
class LumAudioProcessorEditor : public juce::Component, private juce::Timer
{
public:
    explicit LumAudioProcessorEditor (LumAudioProcessor&);
    ~LumAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** The Focus value as shown: the rounded percentage, halves to the even neighbour. */
    static juce::String focusText (float amount);
    /** The reduction number as shown, for a value in dB. */
    static juce::String reductionText (float db);

    /** Sets Room to the room heard, as one gesture the host records. */
    void applyRoomHeard();
    /** Link's and the voice power's toggles as the channels and the engine want them. */
    void showLink();

    LumAudioProcessor& processor;
    FamilyLookAndFeel lookAndFeel;
    family::HelpTooltipWindow tooltips { this };
    juce::Slider focusSlider, roomSlider, startSlider;
    juce::ToggleButton listenToggle { "Listen" };
    RoomHeardLine roomHeardLine;
    ThemeButton themeButton;
    HelpButton helpButton;
    EngineSwitch engineSwitch;
    juce::ToggleButton linkToggle { "Link" };          // stereo only; with the prediction engine
    juce::ToggleButton voiceToggle { "Learnt Voice" }; // with the prediction engine
    juce::AudioProcessorValueTreeState::SliderAttachment focusAttachment, roomAttachment, startAttachment;
    juce::AudioProcessorValueTreeState::ButtonAttachment listenAttachment, linkAttachment, voiceAttachment;
    juce::Rectangle<int> focusPanel, settingsCard, focusRow, roomColumn, startColumn;
    float shownReduction = 0.0f;
    std::int32_t lastBlockCount = 0;
    std::int32_t idleTicks = 0;
    bool audioRunning = false;

    /** One 33 ms tick: theme, audio activity, repaint. Public so tests can drive it. */
    void timerCallback() override;
};
