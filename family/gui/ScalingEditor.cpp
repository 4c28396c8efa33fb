// SPDX-License-Identifier: MIT
#include "ScalingEditor.h"
#include "family/Preferences.h"

namespace family
{
// Lays everything out once at the base size inside `holder`, then opens the window at the stored
// scale; from there resized() just changes the holder's transform. The content must already have
// its size when passed in, as the base size is derived from it.
ScalingEditor::ScalingEditor (juce::AudioProcessor& owner, std::unique_ptr<juce::Component> c)
    : juce::AudioProcessorEditor (owner), content (std::move (c))
{
    const int cw = std::max (1, content->getWidth());
    const int ch = std::max (1, content->getHeight());
    contentHeight = ch;

    addAndMakeVisible (holder);
    holder.addAndMakeVisible (*content);

    // A processor that is not an IoHost gets neither strip nor meters, and its content fills the
    // window.
    if (auto* host = dynamic_cast<IoHost*> (&owner))
    {
        strip = std::make_unique<IoStrip> (*host);
        holder.addAndMakeVisible (*strip);
        inMeter = std::make_unique<LevelMeter> (*host, false, 58, 14);
        outMeter = std::make_unique<LevelMeter> (*host, true, 58, 14);
        holder.addAndMakeVisible (*inMeter);
        holder.addAndMakeVisible (*outMeter);
    }

    const bool meters = inMeter != nullptr;
    // Content of 600 x 400 gives a base of 728 x 478: a 64 pixel meter on each side and a 78 pixel
    // strip. The limits below then come to 509 x 334 and 1820 x 1195.
    baseWidth = meters ? cw + 128 : cw;
    baseHeight = strip != nullptr ? ch + 78 : ch;
    holder.setSize (baseWidth, baseHeight);
    content->setBounds (meters ? 64 : 0, 0, cw, ch);
    if (meters)
    {
        inMeter->setBounds (0, 0, 64, ch);
        outMeter->setBounds (cw + 64, 0, 64, ch);
    }
    if (strip != nullptr)
        strip->setBounds (0, ch, baseWidth, 78);

    setResizable (true, true);
    if (auto* limits = getConstrainer())
        limits->setFixedAspectRatio ((double) baseWidth / (double) baseHeight);
    setResizeLimits (baseWidth * 7 / 10, baseHeight * 7 / 10, baseWidth * 5 / 2, baseHeight * 5 / 2);

    const double s = windowScale();
    // setSize() leads to resized(), which divides by baseWidth, so the base size has to be set by
    // now.
    setSize ((int) std::nearbyint (baseWidth * s), (int) std::nearbyint (baseHeight * s));
}

ScalingEditor::~ScalingEditor()
{
    writePreference (preferencesOptions (sharedFolder, sharedApplication), "scale", (double) getWidth() / (double) baseWidth);
}

void ScalingEditor::resized()
{
    // Width alone gives the scale; the fixed aspect ratio makes the height follow.
    const float s = (float) getWidth() / (float) baseWidth;
    holder.setTransform (juce::AffineTransform::scale (s, s));
    holder.setBounds (0, 0, baseWidth, baseHeight);
}

// Covers the buttons present at the time of the call, at any depth; `root` itself is left as it
// is.
void noKeysOnButtons (juce::Component& root)
{
    for (auto* child : root.getChildren())
    {
        if (auto* button = dynamic_cast<juce::Button*> (child))
        {
            button->setWantsKeyboardFocus (false);
            button->setMouseClickGrabsKeyboardFocus (false);
        }
        noKeysOnButtons (*child);
    }
}
} // namespace family
