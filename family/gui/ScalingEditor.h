// SPDX-License-Identifier: MIT
#pragma once

#include "IoStrip.h"
#include "LevelMeter.h"

namespace family
{
/** The window a family plug-in gives the host: the product's content with the level meters
    beside it and the I/O strip below, laid out once at the base size and scaled as a whole
    (0.7 to 2.5 times, fixed aspect ratio). Opens at the shared "scale" preference and stores the
    scale it had when closed. Message thread only. */
class ScalingEditor : public juce::AudioProcessorEditor
{
public:
    ScalingEditor (juce::AudioProcessor& processor, std::unique_ptr<juce::Component> content);
    ~ScalingEditor() override;

    void resized() override;

    juce::Component holder;
    std::unique_ptr<juce::Component> content;
    std::unique_ptr<IoStrip> strip;
    std::unique_ptr<LevelMeter> inMeter, outMeter;
    int baseWidth = 1, baseHeight = 1;
    int contentHeight = 1;
};

/** Makes every button below `root` refuse keyboard focus, clicked or tabbed to. */
void noKeysOnButtons (juce::Component& root);
} // namespace family
