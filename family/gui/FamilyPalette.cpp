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

namespace
{
/** The face every family text asks for: "Helvetica Neue" where the machine has it, else a free
    face with Helvetica's widths, so texts keep the widths the layouts were drawn for (the
    framework's own substitute on Linux is wider). Looked up once per process. */
struct FamilyFace
{
    juce::String name = "Helvetica Neue";
    bool isStandIn = false;

    FamilyFace()
    {
        const auto installed = juce::Font::findAllTypefaceNames();
        if (installed.contains (name))
            return;
        for (const auto* standIn : { "Liberation Sans", "Nimbus Sans" })
            if (installed.contains (standIn))
            {
                name = standIn;
                isStandIn = true;
                return;
            }
    }
};

/** The framework sizes a face by its ascent plus descent. Helvetica Neue's are 1.165 em, so an em
    of it is 0.858 of the height asked for; the stand-ins' are smaller (Liberation Sans 1.117 em)
    and would come out 4 % larger. The stand-in is sized a little below Neue's em, because
    Helvetica's capitals are wider than Neue's ("T" by 6 %), which the tightest boxes (a tracked
    "OUT" in 23 px) cannot take. */
constexpr float standInEmPerHeight = 0.83f;
} // namespace

juce::Font familyFont (float height, bool light)
{
    static const FamilyFace face;
    if (! face.isStandIn)
        return juce::Font (juce::FontOptions (face.name, light ? "Light" : "Regular", height));
    // None of the stand-ins has a light weight: Regular is the lightest.
    return juce::Font (juce::FontOptions (face.name, "Regular", height).withPointHeight (height * standInEmPerHeight));
}
