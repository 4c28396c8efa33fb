// SPDX-License-Identifier: MIT
#include "family/Preferences.h"
#include "family/gui/FamilyLookAndFeel.h"
#include "family/gui/HelpTooltipWindow.h"
#include "plugin/editor/PluginEditor.h"

// Draws two round editor buttons, centred in their bounds and coloured from the palette looked up
// at each paint. The help button holds no on/off flag of its own: a click flips the stored "help"
// preference, and painting reads the state back through family::helpOn().
ThemeButton::ThemeButton() : juce::Button ("theme")
{
    setTooltip ("Switch light / dark");
    setWantsKeyboardFocus (false);
}

ThemeButton::~ThemeButton() = default;

void ThemeButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto& palette = familyPalette (*this);
    g.setColour (highlighted || down ? palette.ink : palette.inkDim);
    const float x0 = ((float) getWidth() - 16.0f) * 0.5f, y0 = ((float) getHeight() - 16.0f) * 0.5f;
    // The stroke straddles its path, so insetting by half its width keeps the ring inside the
    // 16-pixel box: 0.75 + 14.5 + 0.75 = 16.
    g.drawEllipse (x0 + 0.75f, y0 + 0.75f, 14.5f, 14.5f, 1.5f);
    juce::Path half;
    // Angles run clockwise from twelve o'clock, so 0 to pi fills the right half.
    half.addPieSegment (x0 + 2.5f, y0 + 2.5f, 11.0f, 11.0f, 0.0f, juce::MathConstants<float>::pi, 0.0f);
    g.fillPath (half);
}

HelpButton::HelpButton() : juce::Button ("help")
{
    setTooltip ("Pop-up help: on or off");
    setWantsKeyboardFocus (false);
    family::HelpTooltipWindow::markAsHelpButton (*this);
    onClick = [this]
    {
        const bool on = family::helpOn();
        family::writePreference (family::helpSettingsOptions(), "help", ! on);
        family::resetHelpCache(); // show the new state on the next repaint, not up to 500 ms later
        repaint();
    };
}

HelpButton::~HelpButton() = default;

void HelpButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto& palette = familyPalette (*this);
    const bool on = family::helpOn();
    const float x0 = ((float) getWidth() - 18.0f) * 0.5f, y0 = ((float) getHeight() - 18.0f) * 0.5f;
    juce::Colour textColour;
    if (on)
    {
        g.setColour (palette.accent);
        g.fillEllipse (x0, y0, 18.0f, 18.0f);
        textColour = palette.onAccent;
    }
    else
    {
        textColour = highlighted || down ? palette.ink : palette.inkDim;
        g.setColour (textColour);
        g.drawEllipse (x0 + 0.75f, y0 + 0.75f, 16.5f, 16.5f, 1.5f);
    }
    g.setColour (textColour);
    g.setFont (familyFont (13.0f, false));
    // The text box takes whole pixels while the circle keeps its fraction: at width 25, x0 is 3.5
    // and the box starts at 4.
    g.drawText ("?", juce::Rectangle<int> ((int) std::nearbyint (x0), (int) std::nearbyint (y0), 18, 18), juce::Justification::centred,
                true);
}
