// SPDX-License-Identifier: MIT
#pragma once

#include <juce_graphics/juce_graphics.h>

/** The family's colour record, light or dark. A plain value; an unfilled palette is all
    transparent black with a shadow strength of 1. */
struct FamilyPalette
{
    juce::Colour backgroundTop, backgroundBottom, panel, overlay, ink, inkDim, well, accent, alert, onAccent, knob, sunken, raised,
        leafAccent;
    /** Multiplies the opacity of thumb drop shadows. */
    float shadowStrength = 1.0f;

    static FamilyPalette light();
    static FamilyPalette dark();
};

/** The family's only font rule: "Helvetica Neue", Light or Regular, at a height in component
    pixels. Where the typeface is missing, a free face with Helvetica's metrics stands in (its
    lightest weight for Light); failing that, the framework substitutes one. */
juce::Font familyFont (float height, bool light);
