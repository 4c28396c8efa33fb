// SPDX-License-Identifier: MIT
#pragma once

#include "FamilyPalette.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The family's look: pill buttons, thin rounded tracks and arcs, a white thumb with a soft
    shadow and an accent dot. Light until setDark (true). Message thread only. */
class FamilyLookAndFeel : public juce::LookAndFeel_V4
{
public:
    FamilyLookAndFeel();
    ~FamilyLookAndFeel() override;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour&, bool highlighted, bool down) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool highlighted, bool down) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool highlighted, bool down) override;
    juce::Font getLabelFont (juce::Label&) override;
    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos, float maxSliderPos,
                           juce::Slider::SliderStyle, juce::Slider&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float startAngle, float endAngle,
                           juce::Slider&) override;
    int getSliderThumbRadius (juce::Slider&) override;

    /** Switches the palette and the framework colours; neither repaints nor notifies. */
    void setDark (bool dark);

    FamilyPalette palette;
    bool dark = false;
};

/** The palette that applies to `c`: its family look-and-feel's, else the light palette. */
const FamilyPalette& familyPalette (const juce::Component& c);

namespace family
{
/** A small upper-case caption in inkDim, centred in `area`. */
void drawCaption (juce::Graphics& g, const FamilyLookAndFeel& laf, const juce::String& text, juce::Rectangle<int> area);

/** Whether `s` has the range of a bipolar control (minimum below 0, maximum above 0). */
bool isBipolar (const juce::Slider& s);

/** A circle of `diameter` at `centre` with a soft drop shadow, filled `fill`, with a dot. */
void drawThumb (juce::Graphics& g, juce::Point<float> centre, float diameter, float shadowOpacity, int shadowRadius, int shadowOffsetY,
                juce::Colour fill, float dotDiameter, juce::Colour dot);
} // namespace family
