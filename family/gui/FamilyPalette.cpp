// SPDX-License-Identifier: MIT
#include "FamilyPalette.h"

FamilyPalette FamilyPalette::light()
{
    FamilyPalette p;
    p.backgroundTop = juce::Colour (0xFFF8F4EC);
    p.backgroundBottom = juce::Colour (0xFFEEE9DF);
    p.panel = juce::Colour (0xFFFDFBF6);
    p.overlay = juce::Colour (0x00000000);
    p.ink = juce::Colour (0xFF26231E);
    p.inkDim = juce::Colour (0xFF8F897E);
    p.well = juce::Colour (0xFFE6E0D4);
    p.accent = juce::Colour (0xFFEF7D2D);
    p.alert = juce::Colour (0xFFD8444F);
    p.onAccent = juce::Colour (0xFFFFFFFF);
    p.knob = juce::Colour (0xFFFFFFFF);
    p.sunken = juce::Colour (0xFFEDE8DE);
    p.raised = juce::Colour (0xFFFFFFFF);
    p.leafAccent = juce::Colour (0xFF5F9A48);
    p.shadowStrength = 1.0f;
    return p;
}

FamilyPalette FamilyPalette::dark()
{
    FamilyPalette p;
    p.backgroundTop = juce::Colour (0xFF1F1D1A);
    p.backgroundBottom = juce::Colour (0xFF151412);
    p.panel = juce::Colour (0xFF2A2724);
    p.overlay = juce::Colour (0x0FFFFFFF);
    p.ink = juce::Colour (0xFFEFECE6);
    p.inkDim = juce::Colour (0xFF958E83);
    p.well = juce::Colour (0xFF3B3833);
    p.accent = juce::Colour (0xFFFF9447);
    p.alert = juce::Colour (0xFFFF6B7A);
    p.onAccent = juce::Colour (0xFF1F1005);
    p.knob = juce::Colour (0xFFF2F3F5);
    p.sunken = juce::Colour (0xFF1B1A17);
    p.raised = juce::Colour (0xFF403C36);
    p.leafAccent = juce::Colour (0xFF86C065);
    p.shadowStrength = 3.2f;
    return p;
}

juce::Font familyFont (float height, bool light)
{
    return juce::Font (juce::FontOptions ("Helvetica Neue", light ? "Light" : "Regular", height));
}
