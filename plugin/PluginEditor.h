// SPDX-License-Identifier: MIT
#pragma once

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

/** The plug-in window's content. */
class LumAudioProcessorEditor : public juce::GenericAudioProcessorEditor
{
public:
    explicit LumAudioProcessorEditor (LumAudioProcessor&);
};
